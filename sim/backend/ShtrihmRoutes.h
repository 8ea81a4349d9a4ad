#pragma once

#include "SimHttp.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class BackendSimulator;

// The backend's Shtrih-M data endpoint as the cash desk's exchange talks to it:
//     POST <base>/id<client>/dktapp/shtrihm/<pos>/data   one report file as "multipart/form-data"
//                                                        (field "data"), recorded; {"result": "ok"}
//     GET  <base>/id<client>/dktapp/shtrihm/<pos>/data   the settings file of that POS
// Both need a session of a login here (401 otherwise). A failure can be set for
// the next uploads or downloads: any status and body, e.g. 500 with
// {"error_code": 301, "error_message": "..."}, the backend's order to stop.
//
// The command-line simulator is driven over HTTP under "/sim/shtrihm":
//     GET  /sim/shtrihm/uploads    {"uploads": [{"pos_id", "file_name", "data"}], "downloads": n}
//     POST /sim/shtrihm/settings   {"content": text}: the settings file served from now on
//     POST /sim/shtrihm/failure    {"kind": "upload"|"download", "status": n, "body": {...}, "times": k}
//     POST /sim/shtrihm/clear      forgets the uploads and the failures
//
// Usage:
//     ShtrihmRoutes* shtrihm = ShtrihmRoutes::of(&backend);
//     shtrihm->setSettingsFile("...");
//     ... QTRY_COMPARE(shtrihm->uploads().size(), 1);
class ShtrihmRoutes final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShtrihmRoutes)

public:
    static constexpr const char* ControlPath = "/sim/shtrihm";
    static constexpr const char* DefaultSettingsFile = "[Settings]\nShop=Магазин\n";

    struct Upload
    {
        int posId = 0;
        QString fileName;
        QByteArray data;
        QString session;
    };

    enum class Kind { Upload, Download };

    static ShtrihmRoutes* install(BackendSimulator* backend);
    static ShtrihmRoutes* of(const BackendSimulator* backend);

    // The data path of a POS of this simulator's client.
    QString dataPath(int posId) const;

    void setSettingsFile(const QByteArray& content) { m_settingsFile = content; }
    QList<Upload> uploads() const { return m_uploads; }
    int downloads() const { return m_downloads; }
    // The next `times` calls of that kind (negative: every call) get this answer.
    void setFailure(Kind kind, int status, const QByteArray& body, int times = -1);
    void clear();

    // The file name and data of a one-part multipart body; false when it is not one.
    static bool parseUpload(const QByteArray& contentType, const QByteArray& body, QString* fileName, QByteArray* data);

signals:
    void uploadReceived();

private:
    struct Failure
    {
        int status = 0;
        QByteArray body;
        int times = 0;
    };

    explicit ShtrihmRoutes(BackendSimulator* backend);
    void addRoutes();
    void addControlRoutes();
    Sim::Reply upload(const Sim::Request& request);
    Sim::Reply download(const Sim::Request& request);
    // The failure answer for this call, if one is set; counts it down.
    bool takeFailure(Failure* failure, Sim::Reply* reply);
    // 401 or 404 for a request that is not for a known session and client; null otherwise.
    bool refuse(const Sim::Request& request, Sim::Reply* reply, int* posId) const;

    BackendSimulator* m_backend = nullptr;
    QByteArray m_settingsFile = DefaultSettingsFile;
    QList<Upload> m_uploads;
    int m_downloads = 0;
    Failure m_uploadFailure;
    Failure m_downloadFailure;
};
