/*
 * Decides once, from the environment, whether to trace, and writes each labelled UI line to
 * standard output.
 */
#include "ui/main/UiTrace.h"

#include <QString>
#include <cstdio>
#include <cstdlib>

namespace vocari::ui {

bool uiTraceEnabled() {
    static const bool enabled = std::getenv("VOCARI_UI_TRACE") != nullptr;
    return enabled;
}

void traceUi(const char* what, const QString& text) {
    if (!uiTraceEnabled()) return;
    const QByteArray line =
        QStringLiteral("vocari-ui: %1: %2\n").arg(QString::fromLatin1(what), text).toUtf8();
    std::fputs(line.constData(), stdout);
    // Flushed per line so a script reading a pipe sees it at once.
    std::fflush(stdout);
}

}  // namespace vocari::ui
