#include "gui/CProxyDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <optional>
#include <string>

#include "gui/DialogUnits.h"
#include "platform/Prompts.h"
#include "platform/ProxyChoice.h"
#include "platform/SettingsStore.h"

namespace quiltara {

CProxyDlg::CProxyDlg(SettingsStore& settings, Prompts& prompts, QWidget* parent)
    : QDialog(parent, kDialogFlags),
      settings_(settings),
      prompts_(prompts),
      address_(new QLineEdit(this)) {
    setObjectName(QStringLiteral("Proxy"));
    setWindowTitle(QStringLiteral("Proxy"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Proxy for downloading tiles (HOST:PORT, or a URL such as\n"
                                  "http://USER:PASSWORD@proxy.example:3128):"),
                   this));
    address_->setObjectName(QStringLiteral("address"));
    address_->setPlaceholderText(QStringLiteral("the environment's proxy"));
    address_->setText(QString::fromStdString(settings_.GetString(kProxySetting, "")));
    address_->setMinimumWidth(DialogUnits(font()).X(220));
    layout->addWidget(address_);
    auto* hint = new QLabel(
        QStringLiteral("Empty: the proxy that http_proxy, https_proxy or all_proxy names. "
                       "\"direct\": no proxy at all. Hosts that no_proxy names are always "
                       "reached directly. The map view's browser does not use this setting."),
        this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CProxyDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CProxyDlg::reject);
    layout->addWidget(buttons);
    address_->setFocus();
}

bool CProxyDlg::DoModal() {
    return exec() == QDialog::Accepted;
}

void CProxyDlg::accept() {
    const std::string text = address_->text().trimmed().toStdString();
    std::string why;
    if (!ReadProxyText(text, kProxySettingOrigin, ProxyChoice::Kind::Environment, why)) {
        prompts_.ShowMessage("The proxy was not changed: " + why + ".", MessageButtons::Ok);
        return;
    }
    settings_.SetString(kProxySetting, text);
    QDialog::accept();
}

} // namespace quiltara
