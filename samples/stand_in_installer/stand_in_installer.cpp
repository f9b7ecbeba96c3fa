// The sample package's installer: a stand-in that installs nothing and exits
// with 0 at once, so that the sample works as shipped. No window, no console.
int main() { return 0; }
