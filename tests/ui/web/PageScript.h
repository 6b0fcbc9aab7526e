#pragma once
// Running a script in a hosted page and waiting for its answer with the event loop
// running, as the program does.
#include <gtest/gtest.h>

#include <QVariant>
#include <QWebEnginePage>

#include "support/EventLoopWait.h"

namespace vocari::test {

inline QVariant evaluate(QWebEnginePage* page, const QString& script, int timeoutMs) {
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    EXPECT_TRUE(spinUntil([&] { return done; }, timeoutMs)) << script.toStdString();
    return result;
}

}  // namespace vocari::test
