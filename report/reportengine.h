#pragma once
// A small banded report engine on Qt's painting and printing: one detail band of labels,
// data texts and shapes laid out in millimetres, a preview window and printing.
// It reads the data set it is given and never writes to it nor to the database. Every print
// and every saved file is the same PDF rendering, and no file is left half written.
#include <QFont>
#include <QObject>
#include <QPageLayout>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QProgressDialog;
class QWidget;

namespace data {
class DataSet;
class PublishFile;
} // namespace data

namespace report {

class PreviewWindow;
class PrinterSetupDialog;

enum class ElementKind { Label, DataText, Shape };
enum class ShapeKind { None, Rectangle, TopAndBottomLines, VerticalLine, HorizontalLine };
// The edge (or centre) of a text that stays put when the box takes the width of its text.
enum class Anchor { Left, Right, Centre };

struct TextFont {
    QString face;      // the face as designed ("Arial", "標楷體")
    double points = 10;
    bool bold = false;
};

// One printable element; position and design size in millimetres from the band's corner.
struct Element {
    QString name;
    ElementKind kind = ElementKind::Label;
    ShapeKind shape = ShapeKind::None;
    QString text;      // a label's caption, a data text's field name
    double left = 0, top = 0, width = 0, height = 0;
    Anchor anchor = Anchor::Left;
    TextFont font;
    int pen = 1;       // shapes: 1 or 2
};

struct Band {
    QString name;
    double width = 0, height = 0; // mm
    std::vector<Element> elements;
};

// Page geometry in tenths of a millimetre, in the order the definition keeps it.
struct PageGeometry {
    int bottomMargin = 100;
    int paperLength = 2970;
    int topMargin = 100;
    int paperWidth = 2100;
    int leftMargin = 100;
    int rightMargin = 100;
    int columnSpace = 0;
};

struct PrintSettings {
    QString printerName;       // a queue of the print system; empty: its default queue
    // A PDF file as destination instead of a printer. Its folder is kept from one print
    // request to the next; its name follows the pages printed (PageStore::pdfName).
    QString outputFile;
    int copies = 1;
    bool duplex = false;
    int firstPage = 0;         // 0: from the first page
    int lastPage = 0;          // 0: to the last page
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
};

// A generated page: the text of every element, data texts resolved when it was generated,
// so a page prints what its preview shows whatever the data set does afterwards.
struct Page {
    std::vector<QString> texts; // one per band element; empty for shapes
    QString caption;            // whose page it is, for the preview's page label
    QVariant key;               // the value of the report's key field on the page's row
};

// One part of a page's caption: a prefix and the display text of a field.
struct CaptionPart {
    QString prefix;
    QString field;
};

struct PageStore {
    std::vector<Page> pages;
    QString pdfName; // the PDF file name that says what the pages hold ("薪資明細表_2026-01_E001.pdf")
};

// How a print went, for the preview to say.
struct PrintOutcome {
    bool printed = false;  // false: cancelled, nothing printed
    bool waiting = false;  // the job waits in a paused queue
    QString message;       // printer and job number, or the PDF file written
};

// Pages made a few at a time, so a long run keeps the window responsive and can be cancelled.
class PageSource {
public:
    virtual ~PageSource() = default;
    // Appends the next few pages; false when no page is left (after this call's pages).
    // Throws data::DataError when the data cannot be read.
    virtual bool more(std::vector<Page>& pages) = 0;
    // Pages expected in all, 0 while not known.
    virtual int expected() = 0;
    // What the preview's status says about the pages once the last one is made (records left
    // out, say); empty when there is nothing to say. Throws as more() does.
    virtual QString notice() { return {}; }
};

// The faces that stand in for a designed face: Latin from the first, Chinese from the next
// (標楷體 has one face for both).
QStringList facesFor(const QString& designedFace);

// A text element placed at device resolution.
struct PlacedText {
    QRect box;     // the text's own rectangle, filled white under the text
    int baseline = 0;
    QFont font;
};

class Report : public QObject {
    Q_OBJECT
public:
    explicit Report(const QString& name);
    ~Report() override;

    const QString& name() const { return m_name; }

    // Definition.
    PageGeometry geometry;
    TextFont font{QStringLiteral("Arial"), 10, false};
    int columns = 1;
    bool printIfEmpty = true;
    bool showProgress = true;
    QString reportTitle;
    Band band;
    std::vector<CaptionPart> caption; // whose page it is: parts joined by blanks
    QString keyField;                 // kept raw with each page, for the preview's actions
    PrintSettings printSettings;  // kept from one run to the next; printer setup changes it
    void setDataSet(data::DataSet* dataSet) { m_dataSet = dataSet; }
    data::DataSet* dataSet() const { return m_dataSet; }

    QSizeF paperSizeMm() const;   // the geometry's paper
    QPointF bandOriginMm() const; // the band's corner: the left and top margins
    const Element* element(const QString& name) const; // null when none has the name

    // Generation: one page with the band printed once, data texts from the current row,
    // appended to store; isGenerating() while it runs.
    void generate(PageStore& store);
    bool isGenerating() const { return m_generating; }
    // The one rendering of a page: the band once, data texts from the data set's current row
    // (blank without one). Every run of the report, single or many pages, makes pages here.
    Page renderPage(const data::DataSet* dataSet) const;
    // The display text of a data text's field; empty without an open data set, for a field it
    // does not have and for a value that cannot be shown.
    QString dataText(const QString& fieldName) const { return dataText(m_dataSet, fieldName); }
    static QString dataText(const data::DataSet* dataSet, const QString& fieldName);

    // Draws a page on a device with dpiX × dpiY dots per inch whose origin is the paper's corner.
    void paintPage(QPainter& painter, const Page& page, double dpiX, double dpiY) const;
    // Where a text element shows text at that resolution: a box as wide as the text, held by
    // the element's anchor, at least the element's height; the element's font or the report's.
    PlacedText placeText(const Element& element, const QString& text, double dpiX, double dpiY) const;

    // Prints the store's pages (the settings' page range, copies, orientation) through the
    // print system, or into the PDF file of the settings after asking before replacing one.
    // With no printer installed and no PDF file set, asks for a PDF file. Both go through
    // the same PDF rendering as writePdf. Not printed (printed false): no pages, or cancelled
    // in a dialog or the progress window. Throws std::runtime_error, with the reason, when the
    // print system refuses the job or the file cannot be written; nothing is claimed printed.
    PrintOutcome print(const PageStore& store, QWidget* parent);
    // Writes pages to a PDF file (the report's paper, A4 for the payslip, portrait, at 1200
    // dpi, one page each), the rendering a print job gets. The file is written beside its place
    // and moved there only when complete: a failure throws std::runtime_error with the reason
    // and leaves no half file and any earlier file as it was.
    void writePdf(const std::vector<Page>& pages, const QString& fileName);
    void writePdf(const Page& page, const QString& fileName) { writePdf(std::vector<Page>{page}, fileName); }
    // "另存 PDF…": as writePdf, with the progress window and cancel button printing has. False
    // when cancelled: no file is written then, nor any left beside it.
    bool savePdf(const std::vector<Page>& pages, const QString& fileName, QWidget* parent);
    // Printer setup on the print settings; false when cancelled (nothing changes then). Once
    // accepted, a PDF destination's folder becomes the PDF folder.
    bool printerSetup(QWidget* parent, int pageCount, const QString& pdfName = {});

    // The PDF file name of the next generation's pages, set by whoever fills the data set.
    QString pdfName;
    // What the next preview's status says about its page (PageSource::notice), set likewise.
    QString notice;
    // The folder the PDF files go to, kept until the application ends.
    QString pdfFolder;
    // name in the PDF folder (the home folder until one is chosen); an empty name gives the
    // payslip's general file name.
    QString pdfPath(const QString& name) const;
    // Asks for the PDF file to write, starting at suggested, and whether to replace it when it
    // exists (declining asks for another name); empty when cancelled.
    QString choosePdfFile(QWidget* parent, const QString& suggested, const QString& caption);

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

    // A button of the preview for the report's host, e.g. the payslips of the whole month.
    // enabled tells from the page shown whether it applies.
    struct PreviewAction {
        QString caption;
        std::function<bool(const Page&)> enabled;
        std::function<void(PreviewWindow&)> run;
    };
    std::vector<PreviewAction> previewActions; // on the previews of PreviewAndWait

    // Seams for tests, and for hosts that want to know.
    std::function<void(PreviewWindow&)> onPreviewReady;   // page 1 shown, before the wait
    // Replaces the save-file dialog; the replace question is still asked.
    std::function<QString(QWidget*, const QString& suggested)> askPdfFile;
    std::function<bool(PrinterSetupDialog&)> runSetupDialog; // replaces exec()
    std::function<void(QProgressDialog&)> onPrinting; // progress window up, before each sheet printed or saved

    // Previews still open, oldest first.
    std::vector<PreviewWindow*> previews() const;

    // writePdf into a file being published, which the caller commits (several files at once).
    void writePdf(const std::vector<Page>& pages, data::PublishFile& into);

private:
    // Renders sheets into a PDF file; false when cancelled in the progress window. Errors name
    // target, the file the user knows of.
    bool renderPdf(const std::vector<const Page*>& sheets, const QString& fileName, const QString& target,
                   QPageLayout::Orientation orientation, QProgressDialog* progress);
    void track(PreviewWindow* window);

    QString m_name;
    data::DataSet* m_dataSet = nullptr;
    bool m_generating = false;
    std::vector<QPointer<PreviewWindow>> m_previews;
};

// Millimetres to device pixels.
inline int toDevice(double mm, double dpi) { return qRound(mm * dpi / 25.4); }

} // namespace report
