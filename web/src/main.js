import { boot } from './boot.js'
import './styles.css'

boot()
