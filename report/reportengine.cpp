#include "report/reportengine.h"

#include "data/dataset/dataset.h"
#include "data/files/publishfile.h"
#include "report/pdfname.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPageSize>
#include <QPdfWriter>

#include <algorithm>
#include <cerrno>
#include <stdexcept>


namespace report {

namespace {

// Pen widths are whole multiples of one screen pixel at the device's resolution, so a
// pen-2 line stays exactly twice as heavy as a pen-1 line on every device.
int penWidth(int pen, double dpi)
{
    return std::max(1, pen) * std::max(1, qRound(dpi / 96.0));
}

QRect deviceRect(const Element& e, double dpiX, double dpiY)
{
    const int left = toDevice(e.left, dpiX);
    const int top = toDevice(e.top, dpiY);
    return QRect(left, top, toDevice(e.left + e.width, dpiX) - left, toDevice(e.top + e.height, dpiY) - top);
}

void paintShape(QPainter& painter, const Element& e, double dpiX, double dpiY)
{
    const QRectF r = deviceRect(e, dpiX, dpiY);
    const double w = penWidth(e.pen, dpiX);
    painter.setPen(QPen(Qt::black, w, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // Outlines stay inside the element's box, as the design measures them.
    switch (e.shape) {
    case ShapeKind::Rectangle:
        painter.fillRect(r, Qt::white);
        painter.drawRect(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
        break;
    case ShapeKind::TopAndBottomLines:
        painter.drawLine(QLineF(r.left(), r.top() + w / 2, r.right(), r.top() + w / 2));
        painter.drawLine(QLineF(r.left(), r.bottom() - w / 2, r.right(), r.bottom() - w / 2));
        break;
    case ShapeKind::VerticalLine:
        painter.drawLine(QLineF(r.center().x(), r.top(), r.center().x(), r.bottom()));
        break;
    case ShapeKind::HorizontalLine:
        painter.drawLine(QLineF(r.left(), r.center().y(), r.right(), r.center().y()));
        break;
    case ShapeKind::None:
        break;
    }
}

} // namespace

QStringList facesFor(const QString& designedFace)
{
    // The designed faces are Windows faces; these free faces have their metrics and glyphs.
    if (designedFace == QLatin1String("Arial"))
        return {QStringLiteral("Liberation Sans"), QStringLiteral("AR PL UMing TW")};
    if (designedFace == QStringLiteral("標楷體"))
        return {QStringLiteral("AR PL UKai TW")};
    return {designedFace, QStringLiteral("AR PL UMing TW")};
}

PageDesign::PageDesign(const QString& name)
    : m_name(name)
{
}

PageDesign::~PageDesign() = default;

QSizeF PageDesign::paperSizeMm() const
{
    return QSizeF(geometry.paperWidth / 10.0, geometry.paperLength / 10.0);
}

QPointF PageDesign::bandOriginMm() const
{
    return QPointF(geometry.leftMargin / 10.0, geometry.topMargin / 10.0);
}

const Element* PageDesign::element(const QString& name) const
{
    for (const Element& e : band.elements)
        if (e.name == name)
            return &e;
    return nullptr;
}

QString PageDesign::dataText(const data::DataSet* dataSet, const QString& fieldName)
{
    if (!dataSet || !dataSet->isActive())
        return {};
    try {
        const data::Field* field = dataSet->findField(fieldName);
        return field ? field->asString() : QString();
    } catch (...) {
        // A value that cannot be shown prints blank; the rest of the page still prints.
        return {};
    }
}

Page PageDesign::renderPage(const data::DataSet* dataSet) const
{
    // An empty result has no current row: every data text prints blank.
    const bool hasRow = dataSet && dataSet->isActive() && !dataSet->isEmpty();
    Page page;
    page.texts.reserve(band.elements.size());
    for (const Element& e : band.elements) {
        switch (e.kind) {
        case ElementKind::Label: page.texts.push_back(e.text); break;
        case ElementKind::DataText: page.texts.push_back(hasRow ? dataText(dataSet, e.text) : QString()); break;
        case ElementKind::Shape: page.texts.emplace_back(); break;
        }
    }
    if (hasRow) {
        QStringList parts;
        for (const CaptionPart& part : caption) {
            const QString text = dataText(dataSet, part.field);
            if (!text.isEmpty())
                parts << part.prefix + text;
        }
        page.caption = parts.join(QStringLiteral("　"));
        if (const data::Field* key = keyField.isEmpty() ? nullptr : dataSet->findField(keyField))
            page.key = key->value();
    }
    return page;
}

PlacedText PageDesign::placeText(const Element& e, const QString& text, double dpiX, double dpiY) const
{
    const TextFont& tf = e.font.face.isEmpty() ? font : e.font;
    QFont f;
    f.setFamilies(facesFor(tf.face));
    // Character height in whole device pixels, as the design's 13 px for 10 pt at 96 dpi.
    f.setPixelSize(std::max(1, qRound(tf.points * dpiY / 72.0)));
    f.setBold(tf.bold);
    // Unhinted advances scale with the resolution, so preview and paper agree.
    f.setHintingPreference(QFont::PreferNoHinting);
    const QFontMetrics metrics(f);

    const int width = metrics.horizontalAdvance(text);
    const QRect design = deviceRect(e, dpiX, dpiY);
    int left = design.left();
    if (e.anchor == Anchor::Right)
        left = design.left() + design.width() - width;
    else if (e.anchor == Anchor::Centre)
        left = toDevice(e.left + e.width / 2, dpiX) - width / 2;

    PlacedText placed;
    placed.box = QRect(left, design.top(), width, std::max(design.height(), metrics.height()));
    placed.baseline = design.top() + metrics.ascent();
    placed.font = f;
    return placed;
}

void PageDesign::paintPage(QPainter& painter, const Page& page, double dpiX, double dpiY) const
{
    painter.save();
    const QPointF origin = bandOriginMm();
    painter.translate(toDevice(origin.x(), dpiX), toDevice(origin.y(), dpiY));
    painter.fillRect(QRect(0, 0, toDevice(band.width, dpiX), toDevice(band.height, dpiY)), Qt::white);

    // Table order: a later element covers what it overlaps, fills and text backgrounds included.
    for (std::size_t i = 0; i < band.elements.size(); ++i) {
        const Element& e = band.elements[i];
        if (e.kind == ElementKind::Shape) {
            paintShape(painter, e, dpiX, dpiY);
            continue;
        }
        const QString& text = i < page.texts.size() ? page.texts[i] : QString();
        if (text.isEmpty())
            continue;
        const PlacedText placed = placeText(e, text, dpiX, dpiY);
        painter.fillRect(placed.box, Qt::white);
        painter.setFont(placed.font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(placed.box.left(), placed.baseline), text);
    }
    painter.restore();
}

[[noreturn]] void cannotWrite(const QString& file, const QString& reason)
{
    throw std::runtime_error(
        QStringLiteral("無法寫入「%1」：%2").arg(QDir::toNativeSeparators(file), reason).toStdString());
}

namespace {

// The publisher's failures, said as every other failure to write a PDF.
[[noreturn]] void cannotPublish(const data::PublishError& e)
{
    QString reason;
    switch (e.reason()) {
    case data::PublishError::NoFolder:
        reason = (e.errorNumber() == ENOTDIR ? QStringLiteral("「%1」不是資料夾") : QStringLiteral("資料夾「%1」不存在"))
                     .arg(QDir::toNativeSeparators(e.folder()));
        break;
    case data::PublishError::TargetIsFolder:
        reason = QStringLiteral("同名的資料夾已經存在");
        break;
    case data::PublishError::CannotCreate:
        if (e.errorNumber() == EACCES || e.errorNumber() == EPERM) {
            reason = QStringLiteral("沒有寫入這個資料夾的權限");
            break;
        }
        [[fallthrough]];
    default:
        reason = data::fileErrorText(e.errorNumber());
        break;
    }
    cannotWrite(e.target(), reason);
}

} // namespace

bool PageDesign::renderPdf(const std::vector<const Page*>& sheets, const QString& fileName, const QString& target,
                           QPageLayout::Orientation orientation, const SheetProgress* progress) const
{
    QPdfWriter writer(fileName);
    writer.setResolution(1200);
    writer.setTitle(payslipTitle());
    // No margins put the origin on the paper's corner: positions are measured from the
    // paper's edges, and a printer's unprintable border clips the page without moving it.
    writer.setPageSize(QPageSize(paperSizeMm(), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch));
    writer.setPageOrientation(orientation);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    QPainter painter;
    if (!painter.begin(&writer))
        cannotWrite(target, QStringLiteral("無法開始寫入 PDF"));
    int done = 0;
    for (const Page* page : sheets) {
        if (progress && progress->beforeSheet && !progress->beforeSheet()) {
            painter.end();
            return false;
        }
        if (done > 0)
            writer.newPage();
        // The page is laid out anew at the device's own resolution.
        paintPage(painter, *page, writer.logicalDpiX(), writer.logicalDpiY());
        ++done;
        if (progress && progress->sheetDone)
            progress->sheetDone(done);
    }
    if (!painter.end())
        cannotWrite(target, QStringLiteral("PDF 沒有寫完"));
    return true;
}

bool PageDesign::publishPdf(const std::vector<const Page*>& sheets, const QString& fileName,
                            QPageLayout::Orientation orientation, const SheetProgress* progress) const
{
    // Cancelled or failed, the half-written copy goes with its owner and the target stays as it was.
    try {
        data::PublishFile file(fileName, data::Replace::Allow);
        if (!renderPdf(sheets, file.tempPath(), fileName, orientation, progress))
            return false;
        file.commit();
        return true;
    } catch (const data::PublishError& e) {
        cannotPublish(e);
    }
}

void PageDesign::writePdf(const std::vector<Page>& pages, const QString& fileName) const
{
    std::vector<const Page*> sheets;
    for (const Page& p : pages)
        sheets.push_back(&p);
    publishPdf(sheets, fileName, QPageLayout::Portrait, nullptr);
}

void PageDesign::writePdf(const std::vector<Page>& pages, data::PublishFile& into) const
{
    std::vector<const Page*> sheets;
    for (const Page& p : pages)
        sheets.push_back(&p);
    renderPdf(sheets, into.tempPath(), into.target(), QPageLayout::Portrait, nullptr);
    // The painter may end without a word and leave nothing written.
    if (QFileInfo(into.tempPath()).size() == 0)
        cannotWrite(into.target(), QStringLiteral("PDF 沒有寫完"));
}

} // namespace report
