#pragma once

#include "SbrfServer.h"

#include <QAxObject>

// The Sberbank terminal server's COM class, on Windows.
class SbrfComServer final : public SbrfServer
{
public:
    static QString classId() { return QStringLiteral("{2db7f353-0a33-4263-aace-1cea09d8c0ef}"); }

    // `control` empty: the server's class id.
    explicit SbrfComServer(const QString& control);

    bool isReady() const { return !m_server.isNull(); }
    QString errorText() const;

    void Clear() override;
    void SParam(const QString& name, const QVariant& value) override;
    int NFun(int function) override;
    QVariant GParam(const QString& name) override;
    QString GParamString(const QString& name) override;

private:
    QString m_control;
    QAxObject m_server;
};
