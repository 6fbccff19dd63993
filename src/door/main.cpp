#include "door/door_main.h"

int main(int argc, char** argv) {
    return door_main(argc, argv);
}
