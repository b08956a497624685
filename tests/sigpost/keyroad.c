/* The key-press road between two C programs that include only sigpost.h:
 * the operator side puts a key into the keyboard queue; the controller side
 * takes it and answers on LCD line 0; the operator side receives
 * UM_LCD_SET and reads the line.  Exit status 0 when the answer arrived. */
#define _POSIX_C_SOURCE 200809L

#include "sigpost.h"

#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static int answers;
static char shown[LCD_LINE_SHOWN + 1];

static intptr_t display(TWinHand hwnd, TMessageMessage *msg, void *ctx)
{
    (void)hwnd;
    (void)ctx;
    if (msg->Msg == UM_LCD_SET && msg->WParam == 0) {
        memcpy(shown, mes_lcd_line(msg), LCD_LINE_SHOWN);
        ++answers;
    }
    return 0;
}

static int controller(void)
{
    int tries;
    char key;
    for (tries = 0; tries < 20000 && KBDMSGTESTGETVALUE(); ++tries)
        sigpost_wait(1); /* this side has no windows: a 1 ms pause */
    if (KBDMSGTESTGETVALUE())
        return 2;
    key = KBDMSGGETVALUE();
    LCDMSGSETSTRING(0, 1, 6, " ENTER");
    LCDMSGSETVALUE(0, 0, key); /* sent: returns once the display handled it */
    return sigpost_last_error() == 0 ? 0 : 3;
}

int main(void)
{
    TWinHand hwnd;
    pid_t pid;
    int status = 0, waited;

    LCDMSGCREATE(8);
    KBDMSGCREATE();
    hwnd = sigpost_window_create(display, NULL);
    if (hwnd == 0) {
        fprintf(stderr, "no window: %s\n", sigpost_last_error_message());
        return 1;
    }
    LCDMSGADDITEM(0, hwnd);

    pid = fork();
    if (pid == 0)
        return controller();

    KBDMSGSETVALUE('E');
    for (waited = 0; waited < 200 && strncmp(shown, "E ENTER", 7) != 0; ++waited)
        if (sigpost_wait(100))
            sigpost_dispatch();
    waitpid(pid, &status, 0);
    printf("line 0: \"%s\" after %d messages\n", shown, answers);
    return strncmp(shown, "E ENTER", 7) == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 4;
}
