// Replaced by the window's entry point.
int main() { return 0; }
