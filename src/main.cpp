// tessel-extractd: answers one JSON request per line on stdin.
int main() { return 0; }
