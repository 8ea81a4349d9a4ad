// The support bundle's copy of the settings file: whatever the file holds
// (a hand edit, damage, a line cut in half), no value of a secret key may come
// out whole. Every line that survives unhidden must be a group, a comment, an
// empty line or a key that names no secret.
#include "FuzzSupport.h"
#include "SecretMask.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    const QString masked = QString::fromUtf8(SecretMask::settingsFile(input));
    const QStringList lines = masked.split(QRegularExpression(QStringLiteral("\\r\\n|\\n|\\r")));
    for (const QString& line : lines) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString value = line.mid(equals + 1);
        if (SecretMask::isSecretKey(line.left(equals)) && !value.trimmed().isEmpty() &&
            value != SecretMask::hiddenText())
            __builtin_trap();
    }
    return 0;
}
