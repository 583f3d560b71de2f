#pragma once

#include <QDBusConnection>

namespace desktop_bus {

// Only a bus the session names: asking libdbus for one otherwise may start a helper or print
// warnings on machines without a desktop (tests, CI).
inline bool available()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
           && QDBusConnection::sessionBus().isConnected();
}

} // namespace desktop_bus
