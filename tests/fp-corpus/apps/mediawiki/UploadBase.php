<?php
// at: www/w/includes/upload/UploadBase.php
abstract class UploadBase {
    protected $mTempPath;
    protected $mDesiredDestName;
    public function initializeFromPath($path, $name) {
        $this->mTempPath = $path;
        $this->mDesiredDestName = $name;
    }
    public function verify() {
        return substr(file_get_contents($this->mTempPath), 0, 4) === "\x89PNG";
    }
    public function store($images) {
        $hash = md5($this->mDesiredDestName);
        $dir = $images . '/' . $hash[0] . '/' . substr($hash, 0, 2);
        if (!is_dir($dir)) {
            mkdir($dir, 0755, true);
        }
        rename($this->mTempPath, "$dir/{$this->mDesiredDestName}");
        return substr($dir, strlen($images) + 1) . '/' . $this->mDesiredDestName;
    }
}
