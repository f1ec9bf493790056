#pragma once
// Printer setup: printer (or a PDF file where no printer is wanted or installed), copies,
// orientation and page range, edited on a copy of the report's print settings. It never
// prints and never writes a file: Report::printerSetup takes the settings when accepted.
#include "report/reportengine.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace report {

// Asks for a PDF file to write, with Chinese captions, starting at suggested (a path); empty
// when cancelled. Replacing an existing file is asked by whoever writes it
// (Report::choosePdfFile, or the print into the PDF destination).
QString askPdfFileName(QWidget* parent, const QString& suggested, const QString& caption);

class PrinterSetupDialog : public QDialog {
    Q_OBJECT
public:
    // The print system's queues, then the PDF destination. Shows the PDF destination when the
    // settings hold a file or there is no queue, else the queue chosen before, the default
    // queue or the first. suggestedPdf: the PDF file offered when the settings hold none.
    // OK is refused while the PDF destination has no file name.
    PrinterSetupDialog(const PrintSettings& settings, int pageCount, const QString& suggestedPdf, QWidget* parent);

    // The settings as the dialog shows them now: a queue or a PDF file (trimmed), copies,
    // orientation, and the page range (0 and 0: every page).
    PrintSettings settings() const;

    // The destination that stands for "a PDF file" in the printer list.
    static QString pdfDestination();

    QComboBox* printer = nullptr;
    QLineEdit* file = nullptr;
    QPushButton* browse = nullptr;
    QSpinBox* copies = nullptr;
    QRadioButton* portrait = nullptr;
    QRadioButton* landscape = nullptr;
    QRadioButton* allPages = nullptr;
    QRadioButton* pageRange = nullptr;
    QSpinBox* fromPage = nullptr;
    QSpinBox* toPage = nullptr;
    QDialogButtonBox* buttons = nullptr;
    QPushButton* ok = nullptr;

private:
    void updateState();
    bool pdfChosen() const;

    PrintSettings m_original;
};

} // namespace report
