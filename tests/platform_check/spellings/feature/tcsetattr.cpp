// reports: tcsetattr
#include <termios.h>
int f(int fd, const termios* t) { return tcsetattr(fd, TCSANOW, t); }
