#pragma once
#include <QColor>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class VODRequest;

enum VODSearchBorderType : unsigned { kVODSearchBorderTypeNone = 0, kVODSearchBorderTypeDashed, kVODSearchBorderTypeDotted, kVODSearchBorderTypeSolid };
enum VODSearchCallButtonColor : unsigned { kVODSearchCallButtonLight = 0, kVODSearchCallButtonMedium, kVODSearchCallButtonDark };

// Builds an ad request for search ads with the publisher's styling. Make one
// with create(): the background setters work on what it returns.
class VODSearchRequest {
public:
    static std::shared_ptr<VODSearchRequest> create();
    virtual ~VODSearchRequest() = default;

    // A request whose additional parameters carry the set properties.
    std::shared_ptr<VODRequest> request() const;
    QVariantMap parameters() const;

    // Solid background (gradient cleared) / gradient (solid colour cleared).
    virtual void setBackgroundSolid(const QColor&) {}
    virtual void setBackgroundGradientFrom(const QColor&, const QColor&) {}

    // "#rrggbb" of an RGB colour; nothing for colours in other spaces.
    static std::optional<QString> hexStringFromColor(const QColor& color);
    static QString getBorderTypeString(unsigned type);
    static QString getCallButtonTypeString(unsigned color);

    QString query;
    QColor backgroundColor, gradientFrom, gradientTo, headerColor, descriptionTextColor, anchorTextColor;
    QString fontFamily;
    unsigned long headerTextSize = 0;
    QColor borderColor;
    unsigned borderType = kVODSearchBorderTypeNone;
    unsigned long borderThickness = 0;
    QString customChannels;
    unsigned callButtonColor = kVODSearchCallButtonLight;

protected:
    VODSearchRequest() = default;
};

class VODSearchRequestPrivate : public VODSearchRequest {
public:
    VODSearchRequestPrivate() = default;
    void setBackgroundSolid(const QColor& color) override;
    void setBackgroundGradientFrom(const QColor& from, const QColor& to) override;
};
