#pragma once
// Running a script in a hosted page and waiting for its answer with the event loop
// running, as the program does.
#include <gtest/gtest.h>

#include <QVariant>
#include <QWebEnginePage>

#include "support/Eventually.h"

namespace vocari::test {

inline QVariant evaluate(QWebEnginePage* page, const QString& script,
                         std::chrono::milliseconds limit) {
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    EXPECT_TRUE(eventually(
        Loop::Qt, [&] { return done; }, limit))
        << script.toStdString();
    return result;
}

}  // namespace vocari::test
