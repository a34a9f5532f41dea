// CharSetValid and CharSetUTF8Valid: incremental validation of well-formed UTF-8, fed in pieces
// that may split a character.
#pragma once

class CharSetValid
{
public:
    virtual void Reset() = 0;
    // 0 invalid, 1 valid up to a character boundary, 3 valid so far but inside a character.
    virtual int Valid(const char *buf, int len, const char **out = nullptr) = 0;

protected:
    // Validators are deleted through their concrete class only.
    ~CharSetValid() = default;
};

class CharSetUTF8Valid final : public CharSetValid
{
public:
    void Reset() override
    {
        follow = 0;
        need = 0;
    }
    int Valid(const char *buf, int len, const char **out = nullptr) override;

    // Per byte: trail count of a lead byte (bits 0-1), lead (LEAD), trail 80-BF (TRAIL), the
    // second-byte ranges it falls into (AFTER_E0 ...) and, for a lead, which range its second
    // byte must fall into (bits 8-15).
    enum : unsigned short
    {
        LEAD = 0x04,
        TRAIL = 0x08,
        AFTER_E0 = 0x10, // A0-BF
        AFTER_ED = 0x20, // 80-9F
        AFTER_F0 = 0x40, // 90-BF
        AFTER_F4 = 0x80, // 80-8F
    };
    static const unsigned short validmap[256];

private:
    int follow = 0;
    unsigned short need = 0;
};
