// The reference of the start-up benchmark: a program that only takes over the terminal
// with ncurses, shows an empty screen once, waits for a key and gives the terminal back,
// so that it starts, shows its first frame and ends the way the editor does.
#include <curses.h>

#include <clocale>

int main() {
    std::setlocale(LC_ALL, "");
    initscr();
    cbreak();
    noecho();
    refresh();
    getch();
    endwin();
    return 0;
}
