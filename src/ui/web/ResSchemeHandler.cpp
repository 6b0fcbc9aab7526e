/*
 * Answers each "res:" request from the built-in page store, using the last path segment of the
 * address. An unknown name, or one with no MIME type or with empty content, fails as not found.
 */
#include "ui/web/ResSchemeHandler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

#include "resources/SkinResources.h"

namespace vocari::ui {

void ResSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QString name = job->requestUrl().fileName();
    const QByteArray mime = res::builtInPageMimeType(name);
    const QByteArray data = res::builtInPage(name);
    if (mime.isEmpty() || data.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The buffer is the job's child, so it lives until the job is done.
    auto* buffer = new QBuffer(job);
    buffer->setData(data);
    job->reply(mime, buffer);
}

}  // namespace vocari::ui
