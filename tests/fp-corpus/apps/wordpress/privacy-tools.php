<?php
// at: www/wp-admin/includes/privacy-tools.php
// The calls of WordPress's wp_privacy_generate_personal_data_export_file().
function wp_privacy_generate_personal_data_export_file($request_id, $data) {
    $exports_dir = dirname(__DIR__, 2) . '/wp-content/uploads/wp-personal-data-exports/';
    if (!is_dir($exports_dir)) {
        mkdir($exports_dir, 0755, true);
    }
    // Protect export folder from browsing.
    $index_pathname = $exports_dir . 'index.php';
    $content = '<?php' . PHP_EOL . '// Silence is golden.';
    if (!file_exists($index_pathname)) {
        $file = fopen($index_pathname, 'w');
        if (false === $file) {
            return 'Unable to protect personal data export folder from browsing.';
        }
        fwrite($file, $content);
        fclose($file);
    }
    $file_basename = 'wp-personal-data-file-' . md5((string) $request_id);
    $html_report_pathname = $exports_dir . $file_basename . '.html';
    $file = fopen($html_report_pathname, 'w');
    fwrite($file, "<!DOCTYPE html>\n<html><body><h1>Personal Data Export</h1><table>");
    foreach ($data as $name => $value) {
        fwrite($file, '<tr><th>' . htmlspecialchars($name) . '</th><td>' . htmlspecialchars($value) . '</td></tr>');
    }
    fwrite($file, "</table></body></html>\n");
    fclose($file);
    return basename($html_report_pathname) . ' ' . filesize($html_report_pathname) . ' bytes';
}
