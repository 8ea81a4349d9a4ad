#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>

// Our interface to the Pirit library (its C functions whose names begin with
// "lib", and the port functions): a function is called by its name with its
// arguments; texts are passed already encoded for the register (CP866 bytes).
// Information requests answer MData bytes (see PiritMData).
//
// Usage:
//     QByteArray answer;
//     if (library->call("libGetInfoFromECT", {22}, &answer) == 0)
//         ... PiritMData::parse(answer) ...
class PiritLibApi
{
public:
    virtual ~PiritLibApi() = default;

    // 0 on success, otherwise the library's error code.
    virtual int call(const QString& function, const QVariantList& arguments, QByteArray* answer = nullptr) = 0;
    // getStatusFlags: the fatal status word, the current status flags word and the
    // document status; 0 on success.
    virtual int statusFlags(int* fatal, int* current, int* document) = 0;
};

namespace PiritLib {

// The implementation "platform/piritlib" chooses: the simulator, or the vendor's
// library. Null when the library is not available here; `problem` then says why.
std::unique_ptr<PiritLibApi> createLibrary(QString* problem);

} // namespace PiritLib
