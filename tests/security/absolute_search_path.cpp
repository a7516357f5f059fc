// A program that names an absolute library search folder.
int main() {
    return 0;
}
