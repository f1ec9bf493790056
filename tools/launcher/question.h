#pragma once
// The launcher's windows: the first-run question, and DialogUi, which asks and tells the user
// through it, a file dialog, a progress window and message boxes.
#include "tools/launcher/firstrun.h"

#include <QDialog>

#include <memory>
#include <vector>

class QLineEdit;
class QProgressDialog;

namespace launcher {

// "How do you want to begin?", one button per way, and 取消. Esc and closing the window cancel.
class StartQuestion : public QDialog {
    Q_OBJECT
public:
    explicit StartQuestion(const QString& folder, QWidget* parent = nullptr);
    // Shows the question modally and returns the answer.
    Start ask();

private:
    Start m_answer = Start::Cancel;
};

// Where the office's server is: host, port, database and user, 連接 and 取消.
class ServerDialog : public QDialog {
    Q_OBJECT
public:
    explicit ServerDialog(const ServerDetails& details, QWidget* parent = nullptr);
    ServerDetails details() const; // as typed, trimmed

private:
    std::vector<QLineEdit*> m_edits;
};

class DialogUi : public FirstRunUi {
public:
    DialogUi();
    ~DialogUi() override;
    Start choose(const QString& folder) override;
    QString legacyFile() override;
    bool serverDetails(ServerDetails& details) override;
    void working(const QString& what) override;
    void toolOutput(const QString& line) override;
    void waiting(const QString& what, const std::function<void()>& cancel) override;
    void doneWorking() override;
    void failed(const QString& message) override;
    void imported(const QString& report) override;

private:
    void showProgress(const QString& what, const QString& cancelText);

    std::unique_ptr<QProgressDialog> m_progress;
    QString m_what;
};

} // namespace launcher
