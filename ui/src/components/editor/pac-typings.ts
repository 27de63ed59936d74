// Declarations of the functions a PAC script may call, so the editor completes and explains them.
export const PAC_TYPINGS_NAME = 'pac.d.ts';

export const PAC_TYPINGS = `type GMT = "GMT" | undefined;
type Month = "JAN" | "FEB" | "MAR" | "APR" | "MAY" | "JUN" | "JUL" | "AUG" | "SEP" | "OCT" | "NOV" | "DEC";
type Day = 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 | 11 | 12 | 13 | 14 | 15 | 16 | 17 | 18 | 19 | 20 | 21 | 22 | 23 | 24 | 25 | 26 | 27 | 28 | 29 | 30 | 31;
type Weekday = "SUN" | "MON" | "TUE" | "WED" | "THU" | "FRI" | "SAT";
type Hour = 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 | 11 | 12 | 13 | 14 | 15 | 16 | 17 | 18 | 19 | 20 | 21 | 22 | 23;
type MinuteOrSecond = number;

/** True when the host name has no dots (a plain host name). */
declare function isPlainHostName(host: string): boolean;
/** True when the host's domain is the given domain. */
declare function dnsDomainIs(host: string, domain: string): boolean;
/** True when the host matches the given host name exactly, or its unqualified form. */
declare function localHostOrDomainIs(host: string, hostdom: string): boolean;
/** True when the host name resolves to an address. */
declare function isResolvable(host: string): boolean;
/** True when the host's address lies in the network given by pattern and mask. */
declare function isInNet(host: string, pattern: string, mask: string): boolean;
/** Resolves the host name to its IP address. */
declare function dnsResolve(host: string): string;
/** Turns a dotted IPv4 address into a number. */
declare function convert_addr(ipaddr: string): number;
/** The IP address of the machine the script runs on. */
declare function myIpAddress(): string;
/** The number of dots in the host name. */
declare function dnsDomainLevels(host: string): number;
/** True when the text matches the shell expression (* and ? wildcards). */
declare function shExpMatch(str: string, shexp: string): boolean;
/** True on the given weekday or within the range of weekdays. */
declare function weekdayRange(wd1: Weekday, wd2?: Weekday | GMT, gmt?: GMT): boolean;
/** True on the given day, month or year, or within the given range of them. */
declare function dateRange(day: Day, gmt?: GMT): boolean;
declare function dateRange(day1: Day, day2: Day, gmt?: GMT): boolean;
declare function dateRange(month: Month, gmt?: GMT): boolean;
declare function dateRange(month1: Month, month2: Month, gmt?: GMT): boolean;
declare function dateRange(year: number, gmt?: GMT): boolean;
declare function dateRange(year1: number, year2: number, gmt?: GMT): boolean;
declare function dateRange(day1: Day, month1: Month, day2: Day, month2: Month, gmt?: GMT): boolean;
declare function dateRange(month1: Month, year1: number, month2: Month, year2: number, gmt?: GMT): boolean;
declare function dateRange(day1: Day, month1: Month, year1: number, day2: Day, month2: Month, year2: number, gmt?: GMT): boolean;
/** True at the given hour or within the given range of times. */
declare function timeRange(hour: Hour, gmt?: GMT): boolean;
declare function timeRange(hour1: Hour, hour2: Hour, gmt?: GMT): boolean;
declare function timeRange(hour1: Hour, minute1: MinuteOrSecond, hour2: Hour, minute2: MinuteOrSecond, gmt?: GMT): boolean;
declare function timeRange(hour1: Hour, minute1: MinuteOrSecond, second1: MinuteOrSecond, hour2: Hour, minute2: MinuteOrSecond, second2: MinuteOrSecond, gmt?: GMT): boolean;
/** Writes a message to the log of the PAC engine. */
declare function alert(message: string): void;
`;
