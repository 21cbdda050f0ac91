// The stand-in for xcode-select. Only "-p" / "--print-path" is supported: it prints the active
// developer folder, $DEVELOPER_DIR when set, else Xcode's usual place.

#include <cstdlib>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "-p") != 0 && std::strcmp(argv[1], "--print-path") != 0)) {
        std::cerr << "usage: xcode-select -p\n";
        return 1;
    }
    const char* developer = std::getenv("DEVELOPER_DIR");
    std::cout << (developer != nullptr && *developer != '\0' ? developer
                                                             : "/Applications/Xcode.app/Contents/Developer")
              << '\n';
    return 0;
}
