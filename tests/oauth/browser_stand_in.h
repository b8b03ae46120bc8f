#pragma once
// The desktop browser as the tests play it: it fetches the authorization
// address, follows the server's redirect to the program's loopback listener
// and keeps the page it was shown there.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace oauthtest {

class BrowserStandIn {
public:
    bool Open(const QUrl& url)
    {
        opened = url;
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply* reply = network_.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            page = QString::fromUtf8(reply->readAll());
            landedOn = reply->url();
            reply->deleteLater();
        });
        return true;
    }

    QUrl opened;
    QUrl landedOn;
    QString page;

private:
    QNetworkAccessManager network_;
};

} // namespace oauthtest
