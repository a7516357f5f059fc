// A program that names a library search folder relative to the working folder.
int main() {
    return 0;
}
