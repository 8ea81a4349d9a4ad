#pragma once

#include "SimHttp.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTemporaryDir;

class BackendSimulator;

// The simulated shop: a till page (plain HTML, CSS and script, compiled in as
// resources) that a person opens through the cash desk like the real
// front-end, and the "behind the counter" side of it: what the cash desk's
// device simulators recorded (the register's paper tape, the terminal's slip,
// the scale), and switches for the faults a shop meets (backend down, register
// out of paper, terminal declines, scale unstable).
//
// The device side reads and writes the simulator files of the cash desk's
// platform layer in one folder given at start (its "simulators" folder); only
// the fixed component names below are ever opened there, whatever a request says.
// The control paths answer any origin (the till page lives on the cash desk's
// origin and calls them directly) and stay answered while the backend is down.
//
//     GET  /sim/shop/state           {"backend_down", "no_paper", "terminal_declines", "terminal_late",
//                                     "scale_unstable",
//                                     "refuse_next_code" (the marking services refuse the next code),
//                                     "weight", "register", "terminal", "display": {"lines": [top, bottom]}
//                                     or null without a display simulator}
//     GET  /sim/shop/tape            {"component", "lines": [text]}: the register's paper tape
//     GET  /sim/shop/slip            {"component", "lines": [text]}: the terminal's last slip
//     GET  /sim/shop/uploads         {"sales": [{"doc_num", "comment", "summ", "goods": [name]}]}: sales the
//                                    backend accepted, in the order they arrived
//     POST /sim/shop/switch          {"name": one of the switches above, "on": bool}
//     POST /sim/shop/weight          {"weight": kilograms}: what lies on the scale
//
// Usage:
//     ShopRoutes::install(&backend, deskCacheDirectory + "/simulators");
class ShopRoutes final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShopRoutes)

public:
    static constexpr const char* ControlPath = "/sim/shop";
    static constexpr const char* AssetFolder = "/addons/retail_tablet/shop/";
    // The till of a POS: "/id<N>/addons/retail_tablet/<pos>/till.php".
    static constexpr const char* TillPattern = "/id([0-9]+)/addons/retail_tablet/([A-Za-z0-9_-]+)/till.php";

    ~ShopRoutes() override;

    static ShopRoutes* install(BackendSimulator* backend, const QString& simulatorDirectory);
    static ShopRoutes* of(const BackendSimulator* backend);

    QString simulatorDirectory() const { return m_directory; }

    // The register and terminal components whose files are there (of several, the one written last), or "".
    QString registerComponent() const;
    QString terminalComponent() const;

    // The paper tape of a register's journal lines: what a person would read on the paper.
    static QStringList tape(const QString& component, const QList<QJsonObject>& journal);
    // The terminal's last slip in its journal.
    static QStringList lastSlip(const QList<QJsonObject>& journal);

    bool switchState(const QString& name) const;
    // False for an unknown name.
    bool setSwitch(const QString& name, bool on);

private:
    ShopRoutes(BackendSimulator* backend, const QString& simulatorDirectory);

    void addRoutes();
    Sim::Reply state() const;
    QJsonObject acceptedSales() const;
    Sim::Reply switched(const Sim::Request& request);
    Sim::Reply weighed(const Sim::Request& request);
    Sim::Reply tillPage(const Sim::Request& request) const;
    using PaperOfJournal = std::function<QStringList(const QString& component, const QList<QJsonObject>& journal)>;
    // {"component", "lines"}: what `read` makes of the component's journal ("" and none without one).
    Sim::Reply paper(const QString& component, const PaperOfJournal& read) const;
    QString presentComponent(const QStringList& candidates) const;
    QString componentOrDefault(const QStringList& candidates) const;

    BackendSimulator* m_backend;
    QString m_directory;
    // The folder of its own when the simulator was given none; removed with the simulator.
    std::unique_ptr<QTemporaryDir> m_ownFolder;
};
