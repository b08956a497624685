/* Key codes of the controller's keypad: the bytes that the key matrix, the
 * LCD's soft keys and the PC keyboard put into the keyboard queue
 * (KBDMSGSETVALUE), and that a controller program takes out of it
 * (KBDMSGGETVALUE).  Valid C11 and C++. */
#ifndef SIGPOST_KEYS_H
#define SIGPOST_KEYS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Digits, the decimal point and the sign key travel as their characters. */
#define SIGPOST_KEY_0 '0'
#define SIGPOST_KEY_1 '1'
#define SIGPOST_KEY_2 '2'
#define SIGPOST_KEY_3 '3'
#define SIGPOST_KEY_4 '4'
#define SIGPOST_KEY_5 '5'
#define SIGPOST_KEY_6 '6'
#define SIGPOST_KEY_7 '7'
#define SIGPOST_KEY_8 '8'
#define SIGPOST_KEY_9 '9'
#define SIGPOST_KEY_DOT       '.'
#define SIGPOST_KEY_PLUSMINUS '-' /* the "+/-" key; '+' typed on the PC sends it too */
#define SIGPOST_KEY_QUERY     '?' /* only from the PC keyboard */

#define SIGPOST_KEY_CLEAR 'C'
#define SIGPOST_KEY_ENTER 'E'
#define SIGPOST_KEY_UP    'U'
#define SIGPOST_KEY_DOWN  'D'
#define SIGPOST_KEY_LEFT  'L'
#define SIGPOST_KEY_RIGHT 'R'

/* Function keys F1..F8 are the control codes 1..8, MENU is 9 (Shift+F9 on
 * the PC keyboard). */
#define SIGPOST_KEY_F1   1
#define SIGPOST_KEY_F2   2
#define SIGPOST_KEY_F3   3
#define SIGPOST_KEY_F4   4
#define SIGPOST_KEY_F5   5
#define SIGPOST_KEY_F6   6
#define SIGPOST_KEY_F7   7
#define SIGPOST_KEY_F8   8
#define SIGPOST_KEY_MENU 9
#define SIGPOST_KEY_F(n) (n) /* n = 1..8 */

/* Soft keys: a click on LCD line 0..7 sends 'a'..'h'; the PC keys F1..F9
 * without Shift send 'a'..'i'. */
#define SIGPOST_KEY_SOFT1 'a'
#define SIGPOST_KEY_SOFT2 'b'
#define SIGPOST_KEY_SOFT3 'c'
#define SIGPOST_KEY_SOFT4 'd'
#define SIGPOST_KEY_SOFT5 'e'
#define SIGPOST_KEY_SOFT6 'f'
#define SIGPOST_KEY_SOFT7 'g'
#define SIGPOST_KEY_SOFT8 'h'
#define SIGPOST_KEY_SOFT9 'i'
#define SIGPOST_KEY_SOFT(n) ('a' + (n) - 1) /* n = 1..9; line L is SOFT(L + 1) */

/* The name of a key code ("ENTER", "F3", "SOFT2", "7", ...), or NULL for a
 * byte that no key sends. */
static inline const char *sigpost_key_name(int code)
{
    static const char *const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    static const char *const functions[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "MENU"};
    static const char *const soft[] = {"SOFT1", "SOFT2", "SOFT3", "SOFT4", "SOFT5",
                                       "SOFT6", "SOFT7", "SOFT8", "SOFT9"};
    if (code >= '0' && code <= '9')
        return digits[code - '0'];
    if (code >= SIGPOST_KEY_F1 && code <= SIGPOST_KEY_MENU)
        return functions[code - SIGPOST_KEY_F1];
    if (code >= SIGPOST_KEY_SOFT1 && code <= SIGPOST_KEY_SOFT9)
        return soft[code - SIGPOST_KEY_SOFT1];
    switch (code) {
    case SIGPOST_KEY_DOT: return "DOT";
    case SIGPOST_KEY_PLUSMINUS: return "PLUSMINUS";
    case SIGPOST_KEY_QUERY: return "QUERY";
    case SIGPOST_KEY_CLEAR: return "CLEAR";
    case SIGPOST_KEY_ENTER: return "ENTER";
    case SIGPOST_KEY_UP: return "UP";
    case SIGPOST_KEY_DOWN: return "DOWN";
    case SIGPOST_KEY_LEFT: return "LEFT";
    case SIGPOST_KEY_RIGHT: return "RIGHT";
    default: return 0;
    }
}

#ifdef __cplusplus
}
#endif

#endif
