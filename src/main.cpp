// The desktop program. The window shell (src/shell/) drives start-up; until it is part of the build
// the program has nothing to show and says so.

#include <cstdio>

int main() {
    std::fputs("quillmark: this build has no window shell yet\n", stderr);
    return 1;
}
