// What the shop's panel reads from the device simulators' journals (any bytes a
// half-written line or a damaged disk may leave): the register's paper tape and
// the terminal's last slip. Neither may crash; the tape never grows beyond what
// the panel shows, and a slip line never holds a line break.
#include "FuzzSupport.h"
#include "ShopRoutes.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QList<QJsonObject> journal;
    for (const QByteArray& line : FuzzSupport::bytes(data, size).split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            journal << document.object();
    }
    for (const char* component : {"fptr10", "classic_fr_drv", "piritlib"}) {
        if (ShopRoutes::tape(QString::fromLatin1(component), journal).size() > 400)
            __builtin_trap();
    }
    for (const QString& line : ShopRoutes::lastSlip(journal)) {
        if (line.contains(QLatin1Char('\n')))
            __builtin_trap();
    }
    return 0;
}
