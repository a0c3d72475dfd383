// Linked with one layer's whole library and the layers below it; it fails
// to link when that layer calls up into a higher one.
int main() { return 0; }
