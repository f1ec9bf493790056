#pragma once
// The launcher's windows: the first-run question, and DialogUi, which asks and tells the user
// through it, a file dialog, a progress window and message boxes.
#include "firstrun.h"

#include <QDialog>

#include <memory>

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

class DialogUi : public FirstRunUi {
public:
    DialogUi();
    ~DialogUi() override;
    Start choose(const QString& folder) override;
    QString legacyFile() override;
    void working(const QString& what) override;
    void toolOutput(const QString& line) override;
    void doneWorking() override;
    void failed(const QString& message) override;
    void imported(const QString& report) override;

private:
    std::unique_ptr<QProgressDialog> m_progress;
    QString m_what;
};

} // namespace launcher
