// The serial link inside the main window: start-up from the stored
// settings, the timer's transmit step, the port's receive path and the menu.
#include <gtest/gtest.h>

#include <QAction>

#include "ptypeer.h"
#include "serial/mscomm.h"
#include "serial/txdata.h"
#include "shell/forms.h"
#include "shell/mdiform1.h"
#include "sigpost.h"
#include "testenv.h"

TEST(MainWindowSerial, StoredOpenPortCarriesBothQueues)
{
    TPtyPeer peer;
    testenv::write_file("panelsim.ini",
                        "[Ports]\nCOM3=" + peer.SlavePath() + "\n[Comport]\nOpen=1\nPort=3\nBaudRate=8\n");
    TForm1 form;
    form.CreateTxdataWindow();
    ASSERT_TRUE(form.MSComm1->IsOpen()) << form.MSComm1->Error.toStdString();
    EXPECT_TRUE(form.Close1->isEnabled());
    EXPECT_FALSE(form.Open1->isEnabled());
    EXPECT_EQ(form.MSComm1->BaudRate(), br19200);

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
    EXPECT_FALSE(form.MSComm1->IsOpen());
    form.Timer1Timer();
    ASSERT_NE(FormTxdata, nullptr);
    EXPECT_EQ(FormTxdata->LineBytes(0).toStdString(), std::string(50, 'o'));
    EXPECT_NE(testenv::read_file(testenv::panelsim_home() / "panelsim.ini").find("OPEN=0"),
              std::string::npos);
}
