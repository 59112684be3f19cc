#pragma once
#include <QByteArray>
#include <QString>

#include <array>
#include <memory>
#include <optional>

// Bytes to text and back in any power-of-two base from 2 to 128, driven by
// an alphabet.
class VODStringEncoding {
public:
    // Nothing when the alphabet is not ASCII, its length is no power of two
    // in 2..128, or a character repeats.
    static std::shared_ptr<VODStringEncoding> stringEncodingWithString(const QString& alphabet);

    static std::shared_ptr<VODStringEncoding> binaryStringEncoding();
    static std::shared_ptr<VODStringEncoding> hexStringEncoding();
    static std::shared_ptr<VODStringEncoding> rfc4648Base32StringEncoding();
    static std::shared_ptr<VODStringEncoding> rfc4648Base32HexStringEncoding();
    static std::shared_ptr<VODStringEncoding> crockfordBase32StringEncoding();
    static std::shared_ptr<VODStringEncoding> rfc4648Base64StringEncoding();
    static std::shared_ptr<VODStringEncoding> rfc4648Base64WebsafeStringEncoding();

    // Each unmapped character after a mapped one decodes like it.
    void addDecodeSynonyms(const QString& synonyms);
    // The characters are skipped when decoding; they must not be mapped.
    void ignoreCharacters(const QString& characters);
    void setPaddingChar(char c);
    bool doPad() const { return doPad_; }
    void setDoPad(bool pad) { doPad_ = pad; }

    QString encode(const QByteArray& data) const;
    QString encodeString(const QString& string) const;
    std::optional<QByteArray> decode(const QString& string) const;
    std::optional<QString> stringByDecoding(const QString& string) const;
    QString description() const;
    int base() const { return 1 << shift_; }

private:
    VODStringEncoding() = default;
    // The text of the hex and base64 alphabets, as QByteArray writes it.
    std::optional<QByteArray> encodeWithQByteArray(const QByteArray& data) const;
    static constexpr int kInvalid = -1;
    static constexpr int kPadding = -2;
    static constexpr int kSkip = -3;

    QByteArray charMapData_;
    std::array<int, 128> reverseCharMap_{};
    int shift_ = 0;
    int mask_ = 0;
    bool doPad_ = false;
    char paddingChar_ = 0;
    int padLen_ = 0;
};
