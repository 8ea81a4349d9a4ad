/*
 * Passes each SbrfServer call to the terminal server's COM object through QAxObject::dynamicCall,
 * naming the method by its signature, and converts the returned QVariant to the int or string the
 * interface asks for.
 */
#include "SbrfComServer.h"

// An empty control falls back to the class id; setControl creates the object, and isReady shows
// whether that worked.
SbrfComServer::SbrfComServer(const QString& control) : m_control(control.isEmpty() ? classId() : control)
{
    m_server.setControl(m_control);
}

QString SbrfComServer::errorText() const
{
    return QStringLiteral("Не удаётся создать COM-объект \"%1\"").arg(m_control);
}

void SbrfComServer::Clear()
{
    m_server.dynamicCall("Clear()");
}

void SbrfComServer::SParam(const QString& name, const QVariant& value)
{
    m_server.dynamicCall("SParam(QString,QVariant)", name, value);
}

int SbrfComServer::NFun(int function)
{
    // The COM result is converted with toInt, so a missing or invalid result reads as 0.
    return m_server.dynamicCall("NFun(int)", function).toInt();
}

QVariant SbrfComServer::GParam(const QString& name)
{
    return m_server.dynamicCall("GParam(QString)", name);
}

QString SbrfComServer::GParamString(const QString& name)
{
    return m_server.dynamicCall("GParamString(QString)", name).toString();
}
