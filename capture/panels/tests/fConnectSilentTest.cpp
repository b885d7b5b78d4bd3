// The connection dialog's searches against a server on 127.0.0.1 that accepts and never answers:
// each returns within its time-outs (the INDI listing's 3 s; the discovery's 1.5 s and the Alpaca
// client's own HTTP time-out for the one server found).
#include "capture/devices/tests/AlpacaFakeServer.h"
#include "capture/panels/fConnect.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/Sockets.h"
#include "platform/os/Threads.h"

#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace capture;
using capture::test::TDiscoveryResponder;

namespace
{

// A TCP server on 127.0.0.1 that accepts every connection and never answers.
class TSilentServer
{
public:
    TSilentServer()
    {
        std::string error;
        listener_ = platform::TTcpListener::ListenLoopback(0, error);
        thread_ = platform::StartThread(
            [this]
            {
                while (!stop_)
                    if (auto s = listener_->Accept(50))
                        held_.push_back(std::move(s));
            });
    }
    ~TSilentServer()
    {
        stop_ = true;
        thread_.Join();
    }
    int32_t Port() const { return listener_->Port(); }

private:
    std::unique_ptr<platform::TTcpListener> listener_;
    std::vector<std::unique_ptr<platform::TTcpSocket>> held_;
    std::atomic<bool> stop_{false};
    platform::TThread thread_;
};

} // namespace

TEST(ConnectDialog, SearchesEndWithinTheirTimeOutsAgainstASilentServer)
{
    TSilentServer silent;
    platform::TMemIniFile ini;
    TConnectDialog d(nullptr, TDeviceKind::dkFocuser, ini);
    d.show();
    d.IndiHostEdit->setText("127.0.0.1");
    d.IndiPortSpin->setValue(silent.Port());
    // Every box the listing shows (an error or the nothing-found box) is answered while it runs.
    std::vector<std::string> titles;
    QTimer answerer;
    answerer.setInterval(5);
    QObject::connect(&answerer, &QTimer::timeout,
                     [&]
                     {
                         if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                         {
                             titles.push_back(box->windowTitle().toStdString());
                             box->accept();
                         }
                     });
    answerer.start();
    auto t0 = std::chrono::steady_clock::now();
    QTest::mouseClick(d.IndiListButton, Qt::LeftButton);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, TConnectDialog::kIndiListMs / 1000.0 + 1.5);
    answerer.stop();
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), "INDI");

    TDiscoveryResponder responder({"{\"AlpacaPort\":" + std::to_string(silent.Port()) + "}"});
    d.DiscoveryTargets = {responder.Target()};
    t0 = std::chrono::steady_clock::now();
    QTest::mouseClick(d.DiscoverButton, Qt::LeftButton);
    s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(d.DeviceList->count(), 1);
    EXPECT_NE(d.DeviceList->item(0)->text().toStdString().find(" \u2013 error: "), std::string::npos);
    EXPECT_LT(s, 15.0) << "discovery and one silent server";
}
