#include "app/shell/AppStartup.h"

int main(int argc, char** argv) {
    return runTidewright(argc, argv);
}
