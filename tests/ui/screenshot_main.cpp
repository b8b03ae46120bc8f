// Renders the main window into a PNG file, offscreen, after a real list
// update from a scripted server of six messages whose Subject and From are
// B-encoded Japanese in the four charsets the list decodes; the fields show
// their designed values again when it is taken.
// Run: QT_QPA_PLATFORM=offscreen ui_screenshot OUT.png

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QPixmap>
#include <QTest>
#include <QTreeView>
#include <cstdio>
#include <string>

#include "ui/application.h"
#include "ui/cancel_dlg.h"
#include "ui/form1.h"
#include "ui/password_dlg.h"
#include "tests/support/scripted_server.h"

namespace {

struct Message {
    const char* uidl;
    const char* subject;
    const char* from;
    const char* date;
};

// Newest first, as the list shows them.
const Message kMessages[] = {
    {"6 000000a6", "=?UTF-8?B?5p2l6YCx44Gu5a6a5L6L5Lya6K2w44Gu6K2w5LqL6Yyy44Gr44Gk44GE44Gm?=",
     "=?UTF-8?B?55Sw5LitIOS4gOmDjg==?= <tanaka@example.jp>", "Fri, 14 Jun 2024 18:02:11 +0900"},
    {"5 000000a5", "=?ISO-2022-JP?B?GyRCIVokKkNOJGkkOyFbJTclOSVGJWAlYSVzJUYlSiVzJTkkTiQ0MEZGYhsoQg==?=",
     "=?ISO-2022-JP?B?GyRCPnBKcyU3JTklRiVgSXQbKEI=?= <it-support@example.co.jp>", "Fri, 14 Jun 2024 09:30:00 +0900"},
    {"4 000000a4", "=?Shift_JIS?B?jKmQz4+RkZeVdILMjI+BaYqUjq6J747Qg1SDk4N2g4uBag==?=",
     "=?Shift_JIS?B?jbKToSCJ1I5x?= <hanako.sato@example.com>", "Thu, 13 Jun 2024 16:45:27 +0900"},
    {"3 000000a3", "=?EUC-JP?B?UmU6IL3QxKXK87nwvfGkzsTzvdA=?=", "=?EUC-JP?B?zuvM2iC8oc+6?= <suzuki@example.ne.jp>",
     "Wed, 12 Jun 2024 11:08:54 +0900"},
    {"2 000000a2", "Weekly build report", "CI <ci@example.org>", "Tue, 11 Jun 2024 07:00:03 +0000"},
    {"1 000000a1", "=?UTF-8?B?44KI44GG44GT44Gd77yB?=", "=?UTF-8?B?44K144Od44O844OI?= <support@example.jp>",
     "Mon, 10 Jun 2024 10:00:00 +0900"},
};

// Builds the server's answer as the header parser gets it: a status line, the header lines, the
// empty line that ends them, and the single dot that ends a multi-line POP3 answer.
std::string TopAnswer(const Message& m)
{
    return std::string("+OK\r\nDate: ") + m.date + "\r\nFrom: " + m.from + "\r\nSubject: " + m.subject
           + "\r\nMIME-Version: 1.0\r\n\r\n.\r\n";
}

// The server's script: the RFC 1939 APOP example's login, then the listing.
testsupport::Script Listing()
{
    testsupport::Script s;
    s.S("+OK ready <1896.697170952@dbc.mtview.ca.us>").C("APOP user c4c9334bac560ecc979e58001b3e22fb").S("+OK");
    std::string uidl = "+OK\r\n";
    std::string list = "+OK\r\n";
    for (auto m = std::rbegin(kMessages); m != std::rend(kMessages); ++m) {
        uidl += std::string(m->uidl) + "\r\n";
        list += std::string(m->uidl).substr(0, 1) + " 200\r\n";
    }
    s.C("UIDL").Send(uidl + ".\r\n").C("LIST").Send(list + ".\r\n").C("CAPA").S("-ERR");
    for (const Message& m : kMessages)
        s.C("TOP " + std::string(m.uidl).substr(0, 1) + " 0").Send(TopAnswer(m));
    return std::move(s.C("QUIT").S("+OK").Close());
}

// Update List through the window against the scripted server, the password
// typed into its prompt; the fields are then put back as they were.
bool ListMessages(TForm1& form)
{
    testsupport::ScriptedServer server(Listing());
    auto* host = form.findChild<QComboBox*>(QStringLiteral("ComboBox_Server"));
    auto* port = form.findChild<QLineEdit*>(QStringLiteral("LabeledEdit_Port"));
    auto* user = form.findChild<QLineEdit*>(QStringLiteral("LabeledEdit_UserID"));
    const QString shown[] = {host->currentText(), port->text(), user->text()};
    host->setEditText(QStringLiteral("127.0.0.1"));
    port->setText(QString::number(server.Port()));
    user->setText(QStringLiteral("user"));
    form.findChild<QPushButton*>(QStringLiteral("Button_Update"))->click();
    // The prompt may run a modal loop of its own: a timer answers it.
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* prompt = qobject_cast<TPasswordDlg*>(QApplication::activeModalWidget());
        if (answered || prompt == nullptr)
            return;
        answered = true;
        prompt->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"))->setText(QStringLiteral("tanstaaf"));
        prompt->accept();
    });
    poll.start(10);
    if (!QTest::qWaitFor([&] { return answered; }, 20000))
        return false;
    const bool ended = QTest::qWaitFor([&] { return !form.CommandRunning(); }, 20000);
    host->setEditText(shown[0]);
    port->setText(shown[1]);
    user->setText(shown[2]);
    auto* list = form.findChild<QTreeView*>(QStringLiteral("ListView1"));
    return ended && list->model()->rowCount() == static_cast<int>(std::size(kMessages))
           && form.ProgressDialog().ModalResult() == 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    ui::InitApplicationIdentity();
    QApplication app(argc, argv);
    TForm1 form;
    if (!ListMessages(form))
        return 1;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    auto* list = form.findChild<QTreeView*>(QStringLiteral("ListView1"));
    list->selectionModel()->select(list->model()->index(1, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QApplication::processEvents();
    const bool saved = form.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
    return saved ? 0 : 1;
}
