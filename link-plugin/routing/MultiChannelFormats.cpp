/*
 * Holds one record per channel order, with its channel count, its channel sequence and its display
 * name, and finds a record by its enum value. The search walks the same static list that the
 * accessor returns, so the pointers it hands out refer to that shared list. The list is built on
 * first use and exposed only as const.
 */
#include "routing/MultiChannelFormats.h"

#include <algorithm>

const std::vector<MultiChannelFormatInfo>& allMultiChannelFormats()
{
    using F = MultiChannelFormats;
    // The count in each row must equal the number of abbreviations beside it: "L R C LFE Ls Rs"
    // has six, so its row says 6. A new enum value needs a row here, or the search below reports
    // it as unknown.
    static const std::vector<MultiChannelFormatInfo> infos {
        { F::Mono,             1,  "M",                                                  "Mono" },
        { F::Stereo,           2,  "L R",                                                "Stereo" },
        { F::Surround2_1,      3,  "L R LFE",                                            "2.1" },
        { F::Surround3_0Film,  3,  "L C R",                                              "3.0 Film" },
        { F::Surround3_0Itu,   3,  "L R C",                                              "3.0 ITU" },
        { F::Quad4_0,          4,  "L R Ls Rs",                                          "4.0" },
        { F::Surround5_0Film,  5,  "L C R Ls Rs",                                        "5.0 FILM" },
        { F::Surround5_0Smpte, 5,  "L R C Ls Rs",                                        "5.0 SMPTE/ITU" },
        { F::Surround5_0Dts,   5,  "L R Ls Rs C",                                        "5.0 DTS" },
        { F::Surround5_1Film,  6,  "L C R Ls Rs LFE",                                    "5.1 FILM" },
        { F::Surround5_1Smpte, 6,  "L R C LFE Ls Rs",                                    "5.1 SMPTE/ITU" },
        { F::Surround5_1Dts,   6,  "L R Ls Rs C LFE",                                    "5.1 DTS" },
        { F::Surround7_0Film,  7,  "L C R Lss Rss Lrs Rrs",                              "7.0 FILM" },
        { F::Surround7_0Smpte, 7,  "L R C Lss Rss Lrs Rrs",                              "7.0 SMPTE" },
        { F::Surround7_1Film,  8,  "L C R Lss Rss Lrs Rrs LFE",                          "7.1 FILM" },
        { F::Surround7_1Smpte, 8,  "L R C LFE Lss Rss Lrs Rrs",                          "7.1 SMPTE" },
        { F::Atmos7_0_2Film,   9,  "L C R Lss Rss Lrs Rrs Lts Rts",                      "7.0.2 FILM" },
        { F::Atmos7_0_2Smpte,  9,  "L R C Lss Rss Lrs Rrs Lts Rts",                      "7.0.2 SMPTE" },
        { F::Atmos7_1_2Film,   10, "L C R Lss Rss Lrs Rrs LFE Lts Rts",                  "7.1.2 FILM" },
        { F::Atmos7_1_2Smpte,  10, "L R C LFE Lss Rss Lrs Rrs Lts Rts",                  "7.1.2 SMPTE" },
        { F::Atmos7_1_4,       12, "L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr",          "7.1.4" },
        { F::Atmos7_1_6,       14, "L R C LFE Lss Rss Lrs Rrs Ltf Rtf Lts Rts Ltr Rtr",  "7.1.6" },
        { F::Atmos9_1_6,       16, "L R C LFE Lss Rss Lrs Rrs Lw Rw Ltf Rtf Lts Rts Ltr Rtr", "9.1.6" },
        { F::Atmos9_1_4,       14, "L R C LFE Lss Rss Lrs Rrs Lw Rw Ltf Rtf Ltr Rtr",    "9.1.4" },
        { F::Atmos5_1_4,       10, "L R C LFE Ls Rs Ltf Rtf Ltr Rtr",                    "5.1.4" },
        { F::Atmos5_1_2,       8,  "L R C LFE Ls Rs Lts Rts",                            "5.1.2" },
    };
    // The static list lives until the program ends, so callers may hold on to the reference.
    return infos;
}

// The pointer belongs to the static list; callers must not delete it.
const MultiChannelFormatInfo* findMultiChannelFormatInfo (MultiChannelFormats format) noexcept
{
    // Records are compared by value, not reached by index, so the negative value of mono and the
    // gap at 0 need no special handling.
    const auto& infos = allMultiChannelFormats();
    const auto it = std::find_if (infos.begin(), infos.end(), [format] (const auto& info) { return info.format == format; });
    // Dereferencing the iterator and taking the address gives a plain pointer to the record; the
    // end iterator must not be dereferenced, so it becomes nullptr.
    return it != infos.end() ? &*it : nullptr;
}
