#pragma once
// A small banded report engine on Qt's painting, without widgets: one detail band of labels,
// data texts and shapes laid out in millimetres, rendered into pages from a data set's rows,
// drawn on any device and written to PDF. The command-line programs use it alone; the preview,
// printer setup and printing with dialogs sit on it (report.h). It reads the data set it is
// given and never writes to it nor to the database. Every print and every saved file is the
// same PDF rendering, and no file is left half written.
#include <QFont>
#include <QPageLayout>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

class QPainter;

namespace data {
class DataSet;
class PublishFile;
} // namespace data

namespace report {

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

// What a print asks for: printer setup edits it, Report::print reads it (report.h).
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

// A report's page design (paper, band, font, caption) and its one rendering: every page of
// every run, on screen, in a PDF file or in a print job, is made and drawn here.
class PageDesign {
public:
    explicit PageDesign(const QString& name);
    virtual ~PageDesign();

    const QString& name() const { return m_name; }

    // Definition.
    PageGeometry geometry;
    TextFont font{QStringLiteral("Arial"), 10, false};
    int columns = 1;
    bool printIfEmpty = true;
    QString reportTitle;
    Band band;
    std::vector<CaptionPart> caption; // whose page it is: parts joined by blanks
    QString keyField;                 // kept raw with each page, for the preview's actions

    QSizeF paperSizeMm() const;   // the geometry's paper
    QPointF bandOriginMm() const; // the band's corner: the left and top margins
    const Element* element(const QString& name) const; // null when none has the name

    // The one rendering of a page: the band once, data texts from the data set's current row
    // (blank without one). Every run of the report, single or many pages, makes pages here.
    Page renderPage(const data::DataSet* dataSet) const;
    // The display text of a data text's field; empty without an open data set, for a field it
    // does not have and for a value that cannot be shown.
    static QString dataText(const data::DataSet* dataSet, const QString& fieldName);

    // Draws a page on a device with dpiX × dpiY dots per inch whose origin is the paper's corner.
    void paintPage(QPainter& painter, const Page& page, double dpiX, double dpiY) const;
    // Where a text element shows text at that resolution: a box as wide as the text, held by
    // the element's anchor, at least the element's height; the element's font or the report's.
    PlacedText placeText(const Element& element, const QString& text, double dpiX, double dpiY) const;

    // Writes pages to a PDF file (the report's paper, A4 for the payslip, portrait, at 1200
    // dpi, one page each), the rendering a print job gets. The file is written beside its place
    // and moved there only when complete: a failure throws std::runtime_error with the reason
    // and leaves no half file and any earlier file as it was.
    void writePdf(const std::vector<Page>& pages, const QString& fileName) const;
    void writePdf(const Page& page, const QString& fileName) const { writePdf(std::vector<Page>{page}, fileName); }
    // writePdf into a file being published, which the caller commits (several files at once).
    void writePdf(const std::vector<Page>& pages, data::PublishFile& into) const;

protected:
    // Told of each sheet while a PDF is rendered: before it (false cancels the rendering) and
    // after it, with the sheets done so far.
    struct SheetProgress {
        std::function<bool()> beforeSheet;
        std::function<void(int done)> sheetDone;
    };
    // Renders sheets into the file fileName as it is (a print job's own file); false when
    // cancelled. Errors name target, the file the user knows of, and throw std::runtime_error.
    bool renderPdf(const std::vector<const Page*>& sheets, const QString& fileName, const QString& target,
                   QPageLayout::Orientation orientation, const SheetProgress* progress) const;
    // As writePdf, for the sheets given: the file appears only when complete; false when
    // cancelled, and nothing is written then nor left beside it.
    bool publishPdf(const std::vector<const Page*>& sheets, const QString& fileName,
                    QPageLayout::Orientation orientation, const SheetProgress* progress) const;

private:
    QString m_name;
};

// Throws std::runtime_error saying that file cannot be written, and why.
[[noreturn]] void cannotWrite(const QString& file, const QString& reason);

// Millimetres to device pixels.
inline int toDevice(double mm, double dpi) { return qRound(mm * dpi / 25.4); }

} // namespace report
