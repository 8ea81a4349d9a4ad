#pragma once

#include "PlatformSettings.h"
#include "Settings.h"

#include <QString>

#include <functional>
#include <memory>

// The one way to reach a vendor component (driver library, COM server,
// ActiveX control): the "platform" settings group chooses, per component, our
// simulator or the real component, and the caller gets an owned object or the
// text of why it could not be started. Called in the thread that will use the
// component (a device worker's, whose apartment is set up).
//
// Usage:
//     const auto opened = PlatformComponent::open<Fptr10Api>(
//         PlatformSettings::Fptr10, [] { return std::make_unique<Fptr10Simulator>(...); },
//         [](const QString& choice, QString* error) -> std::unique_ptr<Fptr10Api> {
//             auto library = std::make_unique<Fptr10Library>(choice);
//             if (library->isReady())
//                 return library;
//             *error = library->errorText();
//             return nullptr;
//         });
//     if (!opened.component)
//         tCritical() << opened.error;
namespace PlatformComponent {

template <typename Interface> struct Opened
{
    std::unique_ptr<Interface> component;
    // Why the component could not be started; empty when it was.
    QString error;
};

template <typename Interface> using Simulator = std::function<std::unique_ptr<Interface>()>;
// Makes the real component from the stored choice (a library path, a class
// name; empty for the vendor's default); null with `error` set when it cannot.
template <typename Interface>
using Real = std::function<std::unique_ptr<Interface>(const QString& choice, QString* error)>;

template <typename Interface>
Opened<Interface> open(const QString& key, const Simulator<Interface>& simulator, const Real<Interface>& real)
{
    Opened<Interface> opened;
    const PlatformSettings* platform = Settings::instance().platform();
    if (platform->usesSimulator(key)) {
        opened.component = simulator();
        return opened;
    }
    opened.component = real(platform->choice(key), &opened.error);
    if (!opened.component && opened.error.isEmpty())
        opened.error = QStringLiteral("Компонент \"%1\" недоступен").arg(key);
    return opened;
}

// The real component's text on a platform where it does not exist.
inline QString unavailableHere(const QString& name)
{
    return QStringLiteral("%1 доступен только в Windows").arg(name);
}

} // namespace PlatformComponent
