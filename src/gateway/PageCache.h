#pragma once

#include "TextCipher.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>

class BackendClient;
class BackendExchange;
class QObject;
struct BackendRequest;

// The enciphered copies of backend answers that the page cache serves while the
// backend is unreachable: one file per request path in the "shared" folder of
// the cache directory, holding the stored-text form of the answer enciphered
// with the cache key. The cache handler and the static-content updater each
// have one (each with its own cipher); they share the files.
//
// File names come from request paths and nothing else: every character other
// than a letter, a digit, "-", "." and "_" becomes "_" (so "/js/app.js" is
// "_js_app.js"), and a name can never leave the folder. Files are replaced
// whole (written aside, then renamed), so a reader never sees half a file.
class PageCache final
{
public:
    // The cipher key is CacheSettings' cipher key.
    PageCache();

    // The file name of a request path.
    static QString fileNameFor(const QString& path);
    // "<cache directory>/shared", from the settings on every call.
    static QString directory();
    static QString filePath(const QString& fileName);

    // The deciphered content, or empty bytes when the file is missing or cannot
    // be deciphered (another key, damage); logs which.
    QByteArray read(const QString& fileName);
    QByteArray encipher(const QByteArray& plain);
    // Replaces the file with the enciphered bytes; the size written, or -1.
    static qint64 store(const QString& fileName, const QByteArray& enciphered);

    // Where and how a fetch for the cache reaches the backend.
    struct Source
    {
        // Its exchanges end when it goes away.
        BackendClient* backend = nullptr;
        QUrl baseUrl;
        QSslConfiguration sslConfiguration;
        int timeoutMs = 0;
    };
    // GETs the path with the session cookie and returns the stored-text form of a
    // 200 answer (headers other than the excluded ones, whole body), or empty
    // bytes on any failure. `logSession` adds the (masked) session to the log lines.
    // `interrupted` tells whether the wait ended because the thread's event loops
    // are ending (the application quits), so the caller stops.
    // Waits for the answer: worker threads only.
    static QByteArray fetch(const Source& source, const QString& path, const QString& session, bool logSession,
                            bool* interrupted = nullptr);
    // The same without waiting, for the serving thread: `done` runs there with the
    // stored-text form (or empty bytes) once the answer is in or the time-out ran
    // out; nothing runs when `context` goes away first.
    static void fetchLater(const Source& source, const QString& path, const QString& session, bool logSession,
                           QObject* context, std::function<void(const QByteArray& stored)> done);

private:
    static BackendRequest request(const Source& source, const QString& path, const QString& session, bool logSession);
    static QByteArray storedForm(const BackendExchange& reply, const QString& session, bool logSession);

    TextCipher m_cipher;
};
