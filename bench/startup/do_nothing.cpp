// The yardstick of the start-up figures: a C++ program that links the C++ runtime alone and
// does nothing.
int main() { return 0; }
