#pragma once
// The report as the user works with it, on the page design of reportengine.h: the data set it
// prints, a non-modal preview, printer setup, printing and "另存 PDF…" with progress and
// cancel, and the questions before a file is replaced. It reads the data set it is given and
// never writes to it nor to the database; every print and saved file is the design's one PDF
// rendering, and no file is left half written.
#include "report/previewhost.h"
#include "report/reportengine.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QProgressDialog;
class QWidget;

namespace report {

class PreviewWindow;
class PrinterSetupDialog;

class Report : public QObject, public PageDesign, public PreviewHost {
    Q_OBJECT
public:
    explicit Report(const QString& name);
    ~Report() override;

    bool showProgress = true;     // progress windows while printing and saving
    PrintSettings printSettings;  // kept from one run to the next; printer setup changes it
    void setDataSet(data::DataSet* dataSet) { m_dataSet = dataSet; }
    data::DataSet* dataSet() const { return m_dataSet; }

    // Generation: one page with the band printed once, data texts from the current row,
    // appended to store; isGenerating() while it runs.
    void generate(PageStore& store);
    bool isGenerating() const { return m_generating; }
    // The display text of a data text's field in the report's data set (PageDesign::dataText).
    using PageDesign::dataText;
    QString dataText(const QString& fieldName) const { return dataText(m_dataSet, fieldName); }

    // Prints the store's pages (the settings' page range, copies, orientation) through the
    // print system, or into the PDF file of the settings after asking before replacing one.
    // With no printer installed and no PDF file set, asks for a PDF file. Both go through
    // the same PDF rendering as writePdf. Not printed (printed false): no pages, or cancelled
    // in a dialog or the progress window. Throws std::runtime_error, with the reason, when the
    // print system refuses the job or the file cannot be written; nothing is claimed printed.
    PrintOutcome print(const PageStore& store, QWidget* parent) override;
    // "另存 PDF…": as writePdf, with the progress window and cancel button printing has. False
    // when cancelled: no file is written then, nor any left beside it.
    bool savePdf(const std::vector<Page>& pages, const QString& fileName, QWidget* parent) override;
    // Printer setup on the print settings; false when cancelled (nothing changes then). Once
    // accepted, a PDF destination's folder becomes the PDF folder.
    bool printerSetup(QWidget* parent, int pageCount, const QString& pdfName = {}) override;

    // The PDF file name of the next generation's pages, set by whoever fills the data set.
    QString pdfName;
    // What the next preview's status says about its page (PageSource::notice), set likewise.
    QString notice;
    // The folder the PDF files go to, kept until the application ends.
    QString pdfFolder;
    // name in the PDF folder (the home folder until one is chosen); an empty name gives the
    // payslip's general file name.
    QString pdfPath(const QString& name) const override;
    // Asks for the PDF file to write, starting at suggested, and whether to replace it when it
    // exists (declining asks for another name); empty when cancelled.
    QString choosePdfFile(QWidget* parent, const QString& suggested, const QString& caption) override;
    // The rest of what a preview asks of its report.
    void setPdfFolder(const QString& folder) override { pdfFolder = folder; }
    const PageDesign& pageDesign() const override { return *this; }

    // Generates into a fresh page store, opens a non-modal preview on it and handles events
    // until that preview closes or the application ends; nothing while a generation runs. A
    // PDF destination in the print settings takes pdfName, in its own folder.
    void PreviewAndWait();
    // Opens a non-modal preview on the pages of source, made a few at a time from the event
    // loop: the first pages are made here and shown at once, the rest while the preview shows
    // progress and offers to cancel (which closes it). Returns nullptr, with no window, when
    // the source has no page at all. Throws what the source throws for its first pages.
    // pdfName: the PDF file name that says what the pages hold.
    PreviewWindow* previewPages(std::unique_ptr<PageSource> source, const QString& title, const QString& pdfName);

    // Kept under the report's name for the hosts that fill previewActions.
    using PreviewAction = report::PreviewAction;
    std::vector<PreviewAction> previewActions; // on the previews of PreviewAndWait

    // Seams for tests, and for hosts that want to know.
    std::function<void(PreviewWindow&)> onPreviewReady;   // page 1 shown, before the wait
    // Replaces the save-file dialog; the replace question is still asked.
    std::function<QString(QWidget*, const QString& suggested)> askPdfFile;
    std::function<bool(PrinterSetupDialog&)> runSetupDialog; // replaces exec()
    std::function<void(QProgressDialog&)> onPrinting; // progress window up, before each sheet printed or saved

    // Previews still open, oldest first.
    std::vector<PreviewWindow*> previews() const;

private:
    // The progress window's part in a rendering: the seam, events, cancel, the count.
    SheetProgress progressOf(QProgressDialog& progress) const;
    void track(PreviewWindow* window);

    data::DataSet* m_dataSet = nullptr;
    bool m_generating = false;
    std::vector<QPointer<PreviewWindow>> m_previews;
};

} // namespace report
