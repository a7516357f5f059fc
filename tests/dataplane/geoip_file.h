#pragma once

// Writes a country database (GEOIP.metadb) with Debian's MaxMind writer, for
// the tests to give the core countries of their own.

#include <QFile>
#include <QProcess>
#include <QString>

#include <utility>
#include <vector>

namespace kerravo::test {

// Each range with its country; a code written "registered:XX" is a
// registered country only. False when the writer (libmaxmind-db-writer-perl)
// is missing or failed.
inline bool writeCountryDatabase(const QString &path,
                                 const std::vector<std::pair<QString, QString>> &ranges) {
    QString inserts;
    for (const auto &[range, code] : ranges) {
        const bool registered = code.startsWith(QLatin1String("registered:"));
        inserts +=
            QStringLiteral("$tree->insert_network('%1', { %2 => { iso_code => '%3' } });\n")
                .arg(range, registered ? QStringLiteral("registered_country") : QStringLiteral("country"),
                     registered ? code.mid(11) : code);
    }
    const QString script = QStringLiteral(R"(
use MaxMind::DB::Writer::Tree;
my %types = (country => 'map', registered_country => 'map', iso_code => 'utf8_string');
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version => 6, record_size => 24, database_type => 'GeoLite2-Country', languages => ['en'],
    description => { en => 'test' }, map_key_type_callback => sub { $types{ $_[0] } },
    remove_reserved_networks => 0, alias_ipv6_to_ipv4 => 1);
%1open my $fh, '>:raw', $ARGV[0] or die;
$tree->write_tree($fh);
)")
                               .arg(inserts);
    QProcess perl;
    perl.setProcessChannelMode(QProcess::MergedChannels);
    perl.start(QStringLiteral("perl"), {QStringLiteral("-e"), script, path});
    return perl.waitForFinished(30000) && perl.exitCode() == 0 && QFile::exists(path);
}

} // namespace kerravo::test
