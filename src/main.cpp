// Lumvar FTP Server: one window that runs and shows an FTP server.

#include "app/window_shell.hpp"

int main() { return lumvar::run_window_app(); }
