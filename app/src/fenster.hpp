#pragma once
// The desktop window around the web interface: a GTK application with one
// WebKit view that loads the interface from the local server.
#include "merkwerk/start.hpp"

// Starts the server on its own thread, waits for its port (at most 5 s) and
// runs the window until the application ends. Returns the exit status; a
// shell that cannot start prints "Quarzmolch konnte nicht starten".
// `start.konfig` holds the settings the shell read at its start.
int fenster_ausfuehren(const char* programm, Start start);
