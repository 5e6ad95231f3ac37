// Entry of the one executable. Mode selection lives in the client-modes code.
int main() { return 0; }
