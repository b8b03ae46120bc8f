// Renders the main window into a PNG file, offscreen, after a list update of
// six messages whose Subject and From are B-encoded Japanese in the four
// charsets the list decodes. Run: QT_QPA_PLATFORM=offscreen ui_screenshot OUT.png

#include <QApplication>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QTest>
#include <QTreeView>
#include <cstdio>
#include <string>

#include "ui/application.h"
#include "ui/cancel_dlg.h"
#include "ui/form1.h"

namespace {

struct Message {
    const char* uidl;
    const char* subject;
    const char* from;
    const char* date;
};

// Newest first, as the list update stores them.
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

} // namespace

int main(int argc, char* argv[])
{
    // Checked before QApplication is created, so the usage message needs no display. The exit
    // status is 2 for wrong arguments, 1 if the window is not exposed or the picture cannot be
    // saved, and 0 on success.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    ui::InitApplicationIdentity();
    QApplication app(argc, argv);
    TForm1 form;
    Form1 = &form;
    TCancelDlg dlg;
    CancelDlg = &dlg;
    form.SetProgressDialog(&dlg);

    mail::TViewItems& items = form.viewItemsForTest();
    for (const Message& m : kMessages) {
        items.push_back(std::make_unique<mail::TViewItem>(m.uidl));
        items.back()->Header.SetText(TopAnswer(m));
    }
    // Set after the items are filled in and before the window is shown, so that each row has a
    // message behind it when it is first painted.
    form.SetRowCount(static_cast<int>(items.size()));
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    auto* list = form.findChild<QTreeView*>(QStringLiteral("ListView1"));
    // Row 1 is the second newest message, the one with the uidl 5 000000a5; selecting whole rows
    // puts the highlight into the picture.
    list->selectionModel()->select(list->model()->index(1, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Lets events still pending after the selection be handled before the window is grabbed.
    QApplication::processEvents();
    // The format is given explicitly, so the file is a PNG whatever its extension.
    const bool saved = form.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");

    // The globals point at locals of this function and are cleared before those are destroyed.
    CancelDlg = nullptr;
    Form1 = nullptr;
    return saved ? 0 : 1;
}
