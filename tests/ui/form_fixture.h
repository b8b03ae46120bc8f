#pragma once
// A fresh main window and progress dialog per test, reachable through the
// program's two globals as in the real program, plus helpers to fill the list.
// Each test has a configuration folder of its own, so no remembered fields
// pass from one test to the next.

#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>

#include "qt_print.h"
#include "ui/cancel_dlg.h"
#include "ui/form1.h"

namespace uitest {

// A TOP answer as the list update stores it: status line, header, blank, ".".
inline std::string TopAnswer(const std::string& headerLines)
{
    return "+OK\r\n" + headerLines + "\r\n\r\n.\r\n";
}

// Points XDG_CONFIG_HOME at a fresh folder while alive.
class ScratchConfig {
public:
    ScratchConfig()
        : old_(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
    }
    ~ScratchConfig() { qputenv("XDG_CONFIG_HOME", old_); }
    ScratchConfig(const ScratchConfig&) = delete;
    ScratchConfig& operator=(const ScratchConfig&) = delete;
    QString path() const { return dir_.path(); }

private:
    QByteArray old_;
    QTemporaryDir dir_;
};

class FormTest : public ::testing::Test {
protected:
    FormTest()
        : form_(std::make_unique<TForm1>())
    {
        Form1 = form_.get();
        dlg_ = std::make_unique<TCancelDlg>();
        CancelDlg = dlg_.get();
        form_->SetProgressDialog(CancelDlg);
        form_->SetGmailNoticeForTest(false); // the designed server is Gmail's
    }
    ~FormTest() override
    {
        form_->WaitForRunsForTest();
        CancelDlg = nullptr;
        dlg_.reset();
        Form1 = nullptr;
        form_.reset();
    }

    TForm1& form() { return *form_; }
    TCancelDlg& dlg() { return *dlg_; }

    // The child called `name`; throws (failing the test) when there is none.
    template <class W>
    W& Get(const char* name)
    {
        W* found = form_->findChild<W*>(QString::fromLatin1(name));
        if (found == nullptr)
            throw std::runtime_error(std::string("no child named ") + name);
        return *found;
    }

    // Appends an item with `uidlLine` and, unless empty, a fetched header.
    mail::TViewItem& AddItem(const std::string& uidlLine, const std::string& topAnswer = {})
    {
        auto& items = form_->viewItemsForTest();
        items.push_back(std::make_unique<mail::TViewItem>(uidlLine));
        items.back()->Header.SetText(topAnswer);
        return *items.back();
    }

    // Tells the list about the items, as a list update does.
    void PublishItems() { form_->SetRowCount(static_cast<int>(form_->viewItemsForTest().size())); }

    void ShowForm()
    {
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }

private:
    ScratchConfig config_; // before the form, which reads its settings at once
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TCancelDlg> dlg_;
};

} // namespace uitest
