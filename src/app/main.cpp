#include <cstdio>

int main() {
    std::printf("halvex-server %s\n", HALVEX_FILE_VERSION);
    return 0;
}
