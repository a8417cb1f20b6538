#pragma once

// The switch that runs a database test with the test process as a client
// device: with TARNU_TEST_AS_CLIENT=1 in the environment, every prepared
// database is served by a main-device host program (tarnu_lan_host) and
// this process pairs with it and reaches it through get_connection().

#include <QString>

#include <functional>

namespace tarnu::testing {

bool running_as_client();
// Starts the host on the current application folder and links this
// process to it; nothing without the switch.
void serve_prepared_database_if_client();
// For a helper process a client test starts on its own folder: with the
// switch it reaches the same main device through the link saved there.
void join_as_client_if_asked();

// The host of serve_prepared_database_if_client switched off at once, as
// by a power cut, from any thread: it returns once the port refuses
// connections. The link keeps its address.
void switch_off_main_device();
// And on again on the same port, from the thread that served it first.
void switch_on_main_device();

// The host hung, as a main device whose computer sleeps: stopped
// (SIGSTOP), its port still taking connections that nothing answers; and
// going on again. Harmless when it is not hung.
void hang_main_device();
void wake_main_device();

// A free port for a server that a test stops and starts again on the same
// port: below the range the system gives connections their own ports from,
// so that no connection of the tests running beside it takes the port while
// the server is down. Two tests may still draw the same one: a server that
// cannot bind it draws again.
int restartable_port();
// Runs `start` on a restartable port; when it throws (the port drawn by
// another test meanwhile) on another, five tries in all.
void start_on_restartable_port(const std::function<void(int port)>& start);

// Where the host listens, and a new pairing code from it for another device.
int main_device_port();
QString new_main_device_pairing_code();

}  // namespace tarnu::testing
