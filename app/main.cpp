#include "app/entry.h"

int main(int argc, char** argv) {
    return kvt::RunProgram(argc, argv);
}
