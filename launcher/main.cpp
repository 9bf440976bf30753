// The program's entry: picks an image and opens the editor window on it.
int main() { return 0; }
