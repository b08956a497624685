// The serial link inside the main window: start-up from the stored
// settings, the timer's transmit step, the port's receive path and the menu.
#include <gtest/gtest.h>

#include <QAction>

#include "ptypeer.h"
#include "serial/serial_port.h"
#include "serial/tx_data_window.h"
#include "shell/main_window.h"
#include "sigpost.h"
#include "testenv.h"

TEST(MainWindowSerial, StoredOpenPortCarriesBothQueues)
{
    TPtyPeer peer;
    testenv::write_file("panelsim.ini",
                        "[Ports]\nCOM3=" + peer.SlavePath() + "\n[Comport]\nOpen=1\nPort=3\nBaudRate=8\n");
    TMainWindow form;
    form.CreateTxdataWindow();
    ASSERT_TRUE(form.SerialPort->IsOpen()) << form.SerialPort->Error.toStdString();
    EXPECT_TRUE(form.Close1->isEnabled());
    EXPECT_FALSE(form.Open1->isEnabled());
    EXPECT_EQ(form.SerialPort->BaudRate(), br19200);

    std::string out(150, 'o');
    for (const char c : out)
        COMMSGSETOUTVALUE(c);
    form.Timer1Timer();
    EXPECT_EQ(sigpost_queue_length(SIGPOST_QUEUE_COM_OUT), 50);
    EXPECT_EQ(peer.Receive(100), std::string(100, 'o'));

    ASSERT_TRUE(peer.Send("in"));
    ASSERT_TRUE(testenv::pump_until([] { return sigpost_queue_length(SIGPOST_QUEUE_COM_IN) == 2; }));

    // Closed from the menu: the next ticks go to the Tx data window.
    form.Close1->trigger();
    EXPECT_FALSE(form.SerialPort->IsOpen());
    form.Timer1Timer();
    ASSERT_NE(form.TxDataWindow(), nullptr);
    EXPECT_EQ(form.TxDataWindow()->LineBytes(0).toStdString(), std::string(50, 'o'));
    EXPECT_NE(testenv::read_file(testenv::panelsim_home() / "panelsim.ini").find("OPEN=0"),
              std::string::npos);
}
