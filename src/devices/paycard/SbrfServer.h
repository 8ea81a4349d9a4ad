#pragma once

#include <QString>
#include <QVariant>

// The Sberbank terminal server (COM class SBRFSRV.Server) as this system uses
// it: parameters in, a numbered function, parameters out. Implemented by the
// component itself on Windows (SbrfComServer) and by our simulator (SbrfSimulator).
class SbrfServer
{
public:
    virtual ~SbrfServer() = default;

    virtual void Clear() = 0;
    virtual void SParam(const QString& name, const QVariant& value) = 0;
    // 0 means the function succeeded.
    virtual int NFun(int function) = 0;
    virtual QVariant GParam(const QString& name) = 0;
    virtual QString GParamString(const QString& name) = 0;
};
