// Values: integers, booleans and counted wide texts.
#include <string>

#include "platform/htmlayout/htmlayout.h"

namespace {

struct Text {
    int count;
    std::wstring chars;
};

Text* text_of(const VALUE* v) { return reinterpret_cast<Text*>(static_cast<std::uintptr_t>(v->d)); }

}  // namespace

UINT ValueInit(VALUE* pval) {
    if (pval == nullptr) return HV_BAD_PARAMETER;
    *pval = VALUE{T_UNDEFINED, 0, 0};
    return HV_OK;
}

UINT ValueClear(VALUE* pval) {
    if (pval == nullptr) return HV_BAD_PARAMETER;
    if (pval->t == T_STRING) {
        Text* t = text_of(pval);
        if (t != nullptr && --t->count == 0) delete t;
    }
    *pval = VALUE{T_UNDEFINED, 0, 0};
    return HV_OK;
}

UINT ValueCopy(VALUE* pdst, const VALUE* psrc) {
    if (pdst == nullptr || psrc == nullptr) return HV_BAD_PARAMETER;
    if (pdst == psrc) return HV_OK;
    if (psrc->t == T_STRING && text_of(psrc) != nullptr) ++text_of(psrc)->count;
    VALUE copy = *psrc;
    ValueClear(pdst);
    *pdst = copy;
    return HV_OK;
}

UINT ValueType(const VALUE* pval, UINT* pType, UINT* pUnits) {
    if (pval == nullptr) return HV_BAD_PARAMETER;
    if (pType != nullptr) *pType = pval->t;
    if (pUnits != nullptr) *pUnits = pval->u;
    return HV_OK;
}

UINT ValueIntDataSet(VALUE* pval, INT data, UINT type, UINT units) {
    if (pval == nullptr || (type != T_INT && type != T_BOOL)) return HV_BAD_PARAMETER;
    ValueClear(pval);
    pval->t = type;
    pval->u = units;
    pval->d = static_cast<UINT64>(static_cast<std::int64_t>(type == T_BOOL ? (data != 0) : data));
    return HV_OK;
}

UINT ValueIntData(const VALUE* pval, INT* pData) {
    if (pval == nullptr || pData == nullptr) return HV_BAD_PARAMETER;
    if (pval->t != T_INT && pval->t != T_BOOL) return HV_INCOMPATIBLE_TYPE;
    *pData = static_cast<INT>(static_cast<std::int64_t>(pval->d));
    return HV_OK;
}

UINT ValueStringDataSet(VALUE* pval, LPCWSTR chars, UINT numChars, UINT units) {
    if (pval == nullptr || (chars == nullptr && numChars > 0)) return HV_BAD_PARAMETER;
    ValueClear(pval);
    auto* t = new Text{1, chars != nullptr ? std::wstring(chars, numChars) : std::wstring()};
    pval->t = T_STRING;
    pval->u = units;
    pval->d = static_cast<UINT64>(reinterpret_cast<std::uintptr_t>(t));
    return HV_OK;
}

UINT ValueStringData(const VALUE* pval, LPCWSTR* pChars, UINT* pNumChars) {
    if (pval == nullptr || pChars == nullptr) return HV_BAD_PARAMETER;
    if (pval->t != T_STRING) return HV_INCOMPATIBLE_TYPE;
    Text* t = text_of(pval);
    *pChars = t->chars.c_str();
    if (pNumChars != nullptr) *pNumChars = static_cast<UINT>(t->chars.size());
    return HV_OK;
}
